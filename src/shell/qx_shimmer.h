#pragma once

#include <QObject>
#include <QRectF>

class QPainter;
class QVariantAnimation;
class QWidget;

namespace quorix {

// The sweep of a loading placeholder. `phase` runs linearly from 0 to 1 every 1.5 seconds, forever;
// at each phase a gradient twice the content's width (muted surface at 30 %, border at 50 %, muted
// surface at 30 %) lies over the content, moved by 2w × phase − w, clipped to the content.
class QxShimmerPhase final : public QObject {
    Q_OBJECT
public:
    explicit QxShimmerPhase(QObject* parent);

    double phase() const { return phase_; }
    void start();

    static constexpr int periodMs = 1500;

    // Draws the gradient for `phase` over `bounds`, clipped to it.
    static void paint(QPainter& painter, const QRectF& bounds, double phase);

signals:
    void phaseChanged(double phase);

private:
    QVariantAnimation* animation_;
    double phase_ = 0.0;
};

// Lays the sweep over any widget while active; inactive, the widget is left untouched.
class QxShimmer final : public QObject {
    Q_OBJECT
public:
    QxShimmer(QWidget* target, bool active);

    bool isActive() const { return overlay_ != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* target_;
    QWidget* overlay_ = nullptr;
};

}  // namespace quorix
