/*
 * Paints a status capsule whose size comes entirely from its text and font. The text is shortened
 * as it is stored, so measuring, painting and text() all work on the same string. Colours are
 * looked up at each paint, which is why a theme change needs nothing more than a repaint.
 */
#include "shell/qx_badge.h"

#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QPainter>
#include <QPainterPath>

namespace quorix {
namespace {

constexpr int kDot = 6;
constexpr int kSpacing = 4;
constexpr int kHorizontalPadding = 8;
constexpr int kVerticalPadding = 4;

QFont badgeFont() {
    QFont font = QxTheme::font(QxFont::caption);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

QxBadge::QxBadge(const QString& text, Variant variant, QWidget* parent)
    : QWidget(parent), text_(shownText(text, kShownParagraphLength)), variant_(variant) {
    setFont(badgeFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void QxBadge::setText(const QString& text) {
    // Compared after shortening, so two long texts that shorten to the same string cause no new
    // layout or repaint.
    const QString shown = shownText(text, kShownParagraphLength);
    if (shown == text_) {
        return;
    }
    text_ = shown;
    // The size policy is fixed, so the layout has to be told that the size hint changed.
    updateGeometry();
    update();
}

void QxBadge::setVariant(Variant variant) {
    if (variant == variant_) {
        return;
    }
    variant_ = variant;
    // The variant affects colour alone, so the geometry stays as it is.
    update();
}

QColor QxBadge::variantColor() const {
    switch (variant_) {
    case Variant::standard: return QxTheme::shared()->color(QxColor::textSecondary);
    case Variant::success:
    case Variant::ready: return QxTheme::shared()->color(QxColor::success);
    case Variant::error: return QxTheme::shared()->color(QxColor::error);
    case Variant::warning: return QxTheme::shared()->color(QxColor::warning);
    }
    return QxTheme::shared()->color(QxColor::textSecondary);
}

// Must add up the same parts that paintEvent() lays out. For a text 40 pixels wide and 14 high,
// the width is 8 + 6 + 4 + 40 + 8 = 66 and the height 14 + 2 * 4 = 22.
QSize QxBadge::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int width = kHorizontalPadding + kDot + kSpacing + metrics.horizontalAdvance(text_) + kHorizontalPadding;
    const int height = std::max(kDot, metrics.height()) + 2 * kVerticalPadding;
    return {width, height};
}

QSize QxBadge::minimumSizeHint() const {
    return sizeHint();
}

void QxBadge::paintEvent(QPaintEvent*) {
    const QColor colour = variantColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    // A radius of half the height makes both ends full half circles.
    capsule.addRoundedRect(bounds, bounds.height() / 2.0, bounds.height() / 2.0);
    painter.fillPath(capsule, qxWithOpacity(colour, 0.1));

    const double centreY = bounds.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(kHorizontalPadding, centreY - kDot / 2.0, kDot, kDot));

    painter.setPen(colour);
    painter.setFont(font());
    // Starts after the padding, dot and gap, at x = 18; a badge 66 wide leaves 66 - 18 - 8 = 40
    // pixels, exactly the measured text.
    const QRectF textArea(kHorizontalPadding + kDot + kSpacing, 0,
                          bounds.width() - (kHorizontalPadding + kDot + kSpacing) - kHorizontalPadding,
                          bounds.height());
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace quorix
