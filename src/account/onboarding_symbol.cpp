/*
 * Paints one of four round symbols at a given side length, with its coordinates as fractions of
 * that side so that the shapes scale. The colour token is resolved in each paint, so a new token
 * or appearance needs only a repaint.
 */
#include "account/onboarding_symbol.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {

OnboardingSymbol::OnboardingSymbol(Kind kind, QxColor color, int size, QWidget* parent)
    : QWidget(parent), kind_(kind), color_(color), size_(size) {
    setFixedSize(size, size);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void OnboardingSymbol::setColorToken(QxColor color) {
    color_ = color;
    update();
}

void OnboardingSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = QxTheme::shared()->color(color_);
    const qreal s = size_;
    // The line grows with the size but stays at least 1.5: 64 gives about 3.6, while 20 would give
    // 1.1 and is raised to 1.5.
    const qreal stroke = std::max(1.5, s / 18.0);
    // Half the pen's width falls outside the outline, so the inset keeps the ring from being
    // clipped.
    const QRectF circle(stroke, stroke, s - 2 * stroke, s - 2 * stroke);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    if (kind_ == Kind::checkCircleFill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
        // On the filled disc the tick takes the background colour, so it looks cut out.
        pen.setColor(QxTheme::shared()->color(QxColor::background));
    } else {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    painter.setPen(pen);
    switch (kind_) {
    case Kind::checkCircle:
    case Kind::checkCircleFill: {
        QPainterPath check;
        check.moveTo(s * 0.30, s * 0.52);
        check.lineTo(s * 0.44, s * 0.66);
        check.lineTo(s * 0.71, s * 0.37);
        painter.drawPath(check);
        break;
    }
    case Kind::waveformCircle: {
        const qreal heights[] = {0.14, 0.30, 0.44, 0.26, 0.36, 0.16};
        const qreal step = s * 0.09;
        // Six bars have five gaps, so starting 2.5 steps left of the middle centres them.
        const qreal left = s / 2 - step * 2.5;
        for (int i = 0; i < 6; ++i) {
            const qreal x = left + step * i;
            painter.drawLine(QPointF(x, s / 2 - s * heights[i] / 2), QPointF(x, s / 2 + s * heights[i] / 2));
        }
        break;
    }
    case Kind::micCircle: {
        const QRectF capsule(s * 0.40, s * 0.22, s * 0.20, s * 0.36);
        painter.drawRoundedRect(capsule, s * 0.10, s * 0.10);
        QPainterPath cup;
        cup.moveTo(s * 0.32, s * 0.46);
        // The curve's lowest point is at 0.64 of the side, just where the stem below starts.
        cup.cubicTo(s * 0.32, s * 0.70, s * 0.68, s * 0.70, s * 0.68, s * 0.46);
        painter.drawPath(cup);
        painter.drawLine(QPointF(s * 0.5, s * 0.64), QPointF(s * 0.5, s * 0.76));
        break;
    }
    }
}

}  // namespace quorix
