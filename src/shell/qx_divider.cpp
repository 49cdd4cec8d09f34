/*
 * Fills its whole one-pixel-high area with a colour read anew at each paint, so an appearance
 * change needs only a repaint.
 */
#include "shell/qx_divider.h"

#include "shell/qx_theme.h"

#include <QPainter>

namespace quorix {

QxDivider::QxDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::divider));
}

}  // namespace quorix
