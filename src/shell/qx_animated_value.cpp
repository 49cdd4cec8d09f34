/*
 * Wraps a QVariantAnimation so that a number can change target in mid-flight without a jump.
 * Animation ticks and direct jumps both pass through setValue(), which signals real changes only.
 */
#include "shell/qx_animated_value.h"

#include <QVariantAnimation>

namespace quorix {

QxAnimatedValue::QxAnimatedValue(double initial, int durationMs, const QEasingCurve& curve,
                                 QObject* parent)
    : QObject(parent), animation_(new QVariantAnimation(this)), value_(initial), target_(initial) {
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(curve);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setValue(value.toDouble()); });
}

bool QxAnimatedValue::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void QxAnimatedValue::animateTo(double target) {
    // Asking again for the target already under way must not restart the fade.
    if (target == target_ && (isAnimating() || value_ == target)) {
        return;
    }
    target_ = target;
    animation_->stop();
    if (value_ == target) {
        return;
    }
    // Starting at the current value keeps a reversal smooth: turned back at 0.4, a fade runs from
    // 0.4 to 0 and still takes the full duration.
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->start();
}

void QxAnimatedValue::jumpTo(double target) {
    // Stopped first, or a later tick would overwrite the value set here.
    animation_->stop();
    target_ = target;
    setValue(target);
}

void QxAnimatedValue::setValue(double value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    emit valueChanged(value_);
}

}  // namespace quorix
