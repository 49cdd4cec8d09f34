/*
 * Paints a faint full ring with a stronger arc on top, the arc's angle taken from an endlessly
 * looping animation. Showing the widget starts the animation and hiding it stops it, so it costs
 * no ticks while hidden. Each tick repaints, and painting reads the theme colour afresh.
 */
#include "shell/qx_spinner.h"

#include "shell/qx_theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace quorix {

QxSpinner::QxSpinner(int size, QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void QxSpinner::showEvent(QShowEvent*) {
    turn_->start();
}

void QxSpinner::hideEvent(QHideEvent*) {
    turn_->stop();
}

void QxSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = std::max(2.0, width() / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor ink = QxTheme::shared()->color(QxColor::textSecondary);
    const double stroke = std::max(2.0, width() / 10.0);
    painter.setPen(QPen(qxWithOpacity(ink, 0.25), stroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock; the minus
    // sign makes the arc turn clockwise, so 90 degrees gives -1440.
    const int start = static_cast<int>(-turn_->currentValue().toDouble() * 16.0);
    painter.drawArc(ring, start, 100 * 16);
}

}  // namespace quorix
