/*
 * Draws a rounded, bordered panel behind a column layout whose margins keep the content clear of
 * the edge; colours are read at paint time, so a theme change only repaints.
 */
#include "shell/qx_card.h"

#include "shell/qx_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quorix {

QxCard::QxCard(int padding, QWidget* parent)
    : QWidget(parent), padding_(padding), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(padding, padding, padding, padding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxCard::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme->color(QxColor::border), 1.0));
    painter.setBrush(theme->color(QxColor::surfaceRaised));
    // The half-pixel inset keeps the centred 1-pixel border inside the widget; radius 7.5 plus
    // half the line gives an outer radius of 8.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

}  // namespace quorix
