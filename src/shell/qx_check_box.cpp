/*
 * Replaces the look of QCheckBox while leaving its state handling to Qt. The size hint, the
 * painting and the click area are all defined here, so they have to agree with each other rather
 * than with the platform style. Colours are read from the theme at each paint.
 */
#include "shell/qx_check_box.h"

#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {
namespace {

constexpr int kTextGap = 8;
constexpr double kCornerRadius = 4.0;
constexpr double kDisabledOpacity = 0.5;

}  // namespace

QxCheckBox::QxCheckBox(const QString& text, QWidget* parent) : QCheckBox(shownLine(text), parent) {
    setFont(QxTheme::font(QxFont::body));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize QxCheckBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : kTextGap + metrics.horizontalAdvance(text());
    // For a text 60 pixels wide this is 16 + (8 + 60) + 2 = 86; the 2 leaves a pixel on each side
    // of the box. Without text the gap is dropped as well.
    return {boxSize + textWidth + 2, std::max(boxSize + 4, metrics.height())};
}

QSize QxCheckBox::minimumSizeHint() const {
    return sizeHint();
}

// The whole widget takes clicks, since the style's own hit area need not match what is painted
// here.
bool QxCheckBox::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void QxCheckBox::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set once on the painter, so it dims the focus ring, box, mark and text alike.
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);

    // On whole pixels plus a half, so the 1-pixel outline lies on one row and column of pixels.
    const QRectF box(1.5, (height() - boxSize) / 2 + 0.5, boxSize - 1.0, boxSize - 1.0);
    // Drawn before the box, which then covers the part of the ring that reaches inside.
    if (hasFocus()) {
        painter.setPen(QPen(qxWithOpacity(theme->color(QxColor::accent), 0.5), 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), kCornerRadius + 1.5, kCornerRadius + 1.5);
    }
    if (checkState() == Qt::Unchecked) {
        painter.setPen(QPen(theme->color(QxColor::textSecondary), 1.0));
        painter.setBrush(theme->color(QxColor::background));
        painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme->color(QxColor::accent));
        // With no outline, the fill grows by half a pixel per side, from 15 to 16 pixels, to cover
        // the same area as the outlined box.
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), kCornerRadius, kCornerRadius);
        painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double w = box.width();
        const QPointF o = box.topLeft();
        if (checkState() == Qt::PartiallyChecked) {
            painter.drawLine(o + QPointF(w * 0.25, w * 0.5), o + QPointF(w * 0.75, w * 0.5));
        } else {
            // The mark scales with the box: at w = 15 it runs from (3.6, 7.8) down to (6.3, 10.5)
            // and up to (11.4, 4.5).
            const QPointF mark[] = {o + QPointF(w * 0.24, w * 0.52), o + QPointF(w * 0.42, w * 0.7),
                                    o + QPointF(w * 0.76, w * 0.3)};
            painter.drawPolyline(mark, 3);
        }
    }

    if (text().isEmpty()) return;
    painter.setFont(font());
    painter.setPen(theme->color(QxColor::textPrimary));
    // Starts at 16 + 2 + 8 = 26, so at the hinted width exactly the measured text fits; anything
    // narrower is elided.
    const QRect textArea = rect().adjusted(boxSize + 2 + kTextGap, 0, 0, 0);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width()));
}

}  // namespace quorix
