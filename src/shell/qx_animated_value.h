#pragma once

#include <QEasingCurve>
#include <QObject>

class QVariantAnimation;

namespace quorix {

// A number that moves to each new target over a fixed time. Components use it for the
// pressed opacity, hover and selection fades; the widget repaints on valueChanged().
class QxAnimatedValue final : public QObject {
    Q_OBJECT
public:
    QxAnimatedValue(double initial, int durationMs, const QEasingCurve& curve, QObject* parent);

    double value() const { return value_; }
    double target() const { return target_; }
    bool isAnimating() const;

    // Moves towards `target`, starting from the value shown now.
    void animateTo(double target);
    // Jumps to `target` at once, stopping any running transition.
    void jumpTo(double target);

signals:
    void valueChanged(double value);

private:
    void setValue(double value);

    QVariantAnimation* animation_;
    double value_;
    double target_;
};

}  // namespace quorix
