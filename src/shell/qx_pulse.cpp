/*
 * Drives one opacity value with two animations and applies it to a widget. While active, a looping
 * group fades it down and up; switching off stops the group and lets a second animation bring the
 * value back to 1. Both go through setOpacity(), which signals only real changes, and QxPulse
 * hands those to its target's graphics effect.
 */
#include "shell/qx_pulse.h"

#include "shell/qx_theme.h"

#include <QGraphicsOpacityEffect>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>
#include <QWidget>

namespace quorix {

QxPulseAnimator::QxPulseAnimator(bool active, QObject* parent)
    : QObject(parent), pulse_(new QSequentialAnimationGroup(this)), settle_(new QVariantAnimation(this)) {
    const auto half = [this](double from, double to) {
        auto* animation = new QVariantAnimation(pulse_);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setDuration(halfPeriodMs);
        animation->setEasingCurve(QxTheme::easeInOut());
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setOpacity(value.toDouble()); });
        pulse_->addAnimation(animation);
    };
    // Each leg starts where the other ends, so the endless loop has no jump; one round takes 2000
    // ms.
    half(1.0, lowOpacity);
    half(lowOpacity, 1.0);
    pulse_->setLoopCount(-1);

    settle_->setDuration(settleMs);
    settle_->setEasingCurve(QxTheme::easeInOut());
    settle_->setEndValue(1.0);
    connect(settle_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOpacity(value.toDouble()); });
    // Comes last because it may start the pulse, which needs its legs in place. With false it does
    // nothing, as active_ already starts false.
    setActive(active);
}

void QxPulseAnimator::setActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    if (active_) {
        // Only one of the two animations may run, or both would write the opacity.
        settle_->stop();
        pulse_->start();
        return;
    }
    pulse_->stop();
    // Continues from the value the pulse stopped at: from 0.6 it rises to 1.0 without a jump.
    settle_->setStartValue(opacity_);
    settle_->start();
}

void QxPulseAnimator::setOpacity(double opacity) {
    if (opacity == opacity_) {
        return;
    }
    opacity_ = opacity;
    emit opacityChanged(opacity_);
}

QxPulse::QxPulse(QWidget* target, bool active)
    : QObject(target), animator_(new QxPulseAnimator(active, this)), effect_(new QGraphicsOpacityEffect(target)) {
    // The animator was built before the connection below, so its present value is copied by hand.
    effect_->setOpacity(animator_->opacity());
    effect_->setEnabled(animator_->opacity() < 1.0);
    target->setGraphicsEffect(effect_);
    connect(animator_, &QxPulseAnimator::opacityChanged, this, [this](double opacity) {
        effect_->setOpacity(opacity);
        // At full opacity the effect is switched off so the widget draws directly and crisply.
        effect_->setEnabled(opacity < 1.0);
    });
}

}  // namespace quorix
