#pragma once

#include <QObject>

class QGraphicsOpacityEffect;
class QSequentialAnimationGroup;
class QVariantAnimation;
class QWidget;

namespace quorix {

// A slow breathing of opacity: while active the value fades between 1.0 and 0.3 and back, one
// second each way with ease-in-out, for as long as it stays active. Turned off, it returns to 1.0
// with a short default transition and stays there. Something that starts active pulses at once.
class QxPulseAnimator final : public QObject {
    Q_OBJECT
public:
    QxPulseAnimator(bool active, QObject* parent);

    bool isActive() const { return active_; }
    void setActive(bool active);
    double opacity() const { return opacity_; }

    static constexpr double lowOpacity = 0.3;
    static constexpr int halfPeriodMs = 1000;
    static constexpr int settleMs = 350;

signals:
    void opacityChanged(double opacity);

private:
    void setOpacity(double opacity);

    bool active_ = false;
    double opacity_ = 1.0;
    QSequentialAnimationGroup* pulse_;
    QVariantAnimation* settle_;
};

// Applies the pulse to any widget through an opacity effect.
class QxPulse final : public QObject {
    Q_OBJECT
public:
    QxPulse(QWidget* target, bool active);

    void setActive(bool active) { animator_->setActive(active); }
    bool isActive() const { return animator_->isActive(); }
    double opacity() const { return animator_->opacity(); }

private:
    QxPulseAnimator* animator_;
    QGraphicsOpacityEffect* effect_;
};

}  // namespace quorix
