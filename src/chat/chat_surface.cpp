/*
 * Paints a rounded panel in theme colour tokens looked up at paint time, so a change of appearance
 * needs only a repaint.
 */
#include "chat/chat_surface.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {

ChatSurface::ChatSurface(QxColor fill, std::optional<QxColor> border, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border) {
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { update(); });
}

void ChatSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side centres the 1-pixel outline on whole pixels, keeping it inside
    // the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, 6, 6);
    painter.fillPath(shape, QxTheme::shared()->color(fill_));
    if (border_) {
        painter.setPen(QPen(QxTheme::shared()->color(*border_), 1));
        painter.drawPath(shape);
    }
}

}  // namespace quorix
