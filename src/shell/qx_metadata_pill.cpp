/*
 * Draws a symbol and one line of text on a capsule sized to fit them. The text is stored as
 * shownLine() returns it, and both measuring and painting use that string. sizeHint() and
 * paintEvent() add up the same paddings and icon size, so a change to one must be made in the
 * other.
 */
#include "shell/qx_metadata_pill.h"

#include "shell/qx_icons.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {
namespace {

constexpr int kHorizontalPadding = 8;
constexpr int kVerticalPadding = 4;
constexpr int kIconSpacing = 4;

}  // namespace

QxMetadataPill::QxMetadataPill(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(icon), text_(shownLine(text)) {
    setFont(QxTheme::font(QxFont::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxMetadataPill::setText(const QString& text) {
    // Compared after shortening, so a text that comes out as the same line causes no new layout or
    // paint.
    const QString shown = shownLine(text);
    if (shown == text_) {
        return;
    }
    text_ = shown;
    updateGeometry();
    update();
}

int QxMetadataPill::iconSize() const {
    // Slightly smaller than the line of text: a font height of 16 gives a symbol of 14.
    return fontMetrics().height() - 2;
}

QSize QxMetadataPill::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // With a font height of 16 and a text 60 wide, this is 8 + 14 + 4 + 60 + 8 = 94 wide and 16 +
    // 8 = 24 high.
    const int width = kHorizontalPadding + iconSize() + kIconSpacing + metrics.horizontalAdvance(text_) +
                      kHorizontalPadding;
    return {width, metrics.height() + 2 * kVerticalPadding};
}

QSize QxMetadataPill::minimumSizeHint() const {
    return sizeHint();
}

void QxMetadataPill::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // A quarter pixel is half the pen's width, which keeps the whole stroke inside the widget.
    const QRectF outline = bounds.adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(theme->color(QxColor::divider), 0.5));
    painter.setBrush(theme->color(QxColor::surfaceMuted));
    // A radius of half the height makes both ends semicircles.
    painter.drawRoundedRect(outline, outline.height() / 2.0, outline.height() / 2.0);

    const QColor ink = theme->color(QxColor::textSecondary);
    const int size = iconSize();
    const QPixmap symbol = QxIcons::pixmap(icon_, ink, size, devicePixelRatioF());
    painter.drawPixmap(QPointF(kHorizontalPadding, (bounds.height() - size) / 2.0), symbol);
    painter.setPen(ink);
    painter.setFont(font());
    const double textLeft = kHorizontalPadding + size + kIconSpacing;
    // At the hinted width the text gets back exactly its measured width: 94 - 26 - 8 = 60.
    painter.drawText(QRectF(textLeft, 0, bounds.width() - textLeft - kHorizontalPadding, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace quorix
