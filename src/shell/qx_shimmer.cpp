/*
 * Sweeps a moving gradient over a widget, driven by one looping animation. Each tick stores the
 * phase and signals it, the overlay repaints, and the painting step turns the phase into a
 * gradient position. An active shimmer lays that overlay over its target as a child and keeps it
 * fitted through an event filter.
 */
#include "shell/qx_shimmer.h"

#include "shell/qx_theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

namespace quorix {
namespace {

class ShimmerOverlay final : public QWidget {
public:
    explicit ShimmerOverlay(QWidget* parent) : QWidget(parent), phase_(new QxShimmerPhase(this)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The gradient is translucent and needs the target's own drawing beneath it, so no
        // background is filled first.
        setAttribute(Qt::WA_NoSystemBackground);
        connect(phase_, &QxShimmerPhase::phaseChanged, this, qOverload<>(&QWidget::update));
        phase_->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QxShimmerPhase::paint(painter, rect(), phase_->phase());
    }

private:
    QxShimmerPhase* phase_;
};

}  // namespace

QxShimmerPhase::QxShimmerPhase(QObject* parent) : QObject(parent), animation_(new QVariantAnimation(this)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(periodMs);
    animation_->setEasingCurve(QEasingCurve::Linear);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        emit phaseChanged(phase_);
    });
}

void QxShimmerPhase::start() {
    animation_->start();
}

void QxShimmerPhase::paint(QPainter& painter, const QRectF& bounds, double phase) {
    const QxTheme* theme = QxTheme::shared();
    const double width = bounds.width();
    // With bounds from 0 to 200 and phase 0.25, left is -100: the gradient runs from -100 to 300
    // and its middle stop sits at 100.
    const double left = bounds.left() + 2.0 * width * phase - width;
    QLinearGradient gradient(QPointF(left, 0), QPointF(left + 2.0 * width, 0));
    const QColor ends = qxWithOpacity(theme->color(QxColor::surfaceMuted), 0.3);
    gradient.setColorAt(0.0, ends);
    gradient.setColorAt(0.5, qxWithOpacity(theme->color(QxColor::border), 0.5));
    gradient.setColorAt(1.0, ends);
    painter.save();
    painter.setClipRect(bounds);
    painter.fillRect(QRectF(left, bounds.top(), 2.0 * width, bounds.height()), gradient);
    painter.restore();
}

QxShimmer::QxShimmer(QWidget* target, bool active) : QObject(target), target_(target) {
    if (!active) {
        return;
    }
    overlay_ = new ShimmerOverlay(target_);
    overlay_->setGeometry(target_->rect());
    overlay_->raise();
    overlay_->show();
    // Only an active shimmer installs the filter, so eventFilter() can use overlay_ without a null
    // check.
    target_->installEventFilter(this);
}

bool QxShimmer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        overlay_->setGeometry(target_->rect());
        // Children added to the target since the last raise would otherwise lie above the sweep.
        overlay_->raise();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorix
