/*
 * Paints a circle whose colour comes from a theme token and whose opacity comes from a pulse
 * animator. Opacity and appearance changes only schedule a repaint; the values themselves are read
 * when painting. The pulsing state lives in the animator, and the widget's pulsing methods pass
 * straight through to it.
 */
#include "shell/qx_status_dot.h"

#include "shell/qx_pulse.h"

#include <QPainter>

namespace quorix {

QxStatusDot::QxStatusDot(QxColor color, int size, bool isPulsing, QWidget* parent)
    : QWidget(parent), color_(color), size_(size), pulse_(new QxPulseAnimator(isPulsing, this)) {
    setFixedSize(size, size);
    connect(pulse_, &QxPulseAnimator::opacityChanged, this, qOverload<>(&QWidget::update));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxStatusDot::setColorToken(QxColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    update();
}

bool QxStatusDot::isPulsing() const {
    return pulse_->isActive();
}

void QxStatusDot::setPulsing(bool pulsing) {
    pulse_->setActive(pulsing);
}

double QxStatusDot::drawnOpacity() const {
    return pulse_->opacity();
}

QSize QxStatusDot::sizeHint() const {
    return {size_, size_};
}

// Changes the painter's hint, pen and brush without restoring them, so a caller that goes on
// drawing must set its own.
void QxStatusDot::paintDot(QPainter& painter, const QRectF& bounds, const QColor& color) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(bounds);
}

void QxStatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(pulse_->opacity());
    paintDot(painter, rect(), QxTheme::shared()->color(color_));
}

}  // namespace quorix
