/*
 * Draws a push button by hand from two animated values, one for pressed and one for hover, each
 * running between 0 and 1. Pointer and button events only set the targets of these values; every
 * step of a fade asks for a repaint, and paintEvent() turns the current values into opacity and
 * colours. The style is fixed at construction and decides height, padding and colours. Size hint
 * and painting share the same font and padding, so a button at its hinted size shows its full
 * title.
 */
#include "shell/qx_button.h"

#include "shell/qx_animated_value.h"
#include "shell/qx_theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorix {
namespace {

constexpr double kPressedOpacity = 0.8;
constexpr double kCornerRadius = 6.0;

}  // namespace

QxButton::QxButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent),
      style_(style),
      pressed_(new QxAnimatedValue(0.0, QxTheme::fastMs, QxTheme::easeInOut(), this)),
      hover_(new QxAnimatedValue(0.0, QxTheme::fastMs, QxTheme::easeInOut(), this)) {
    setText(text);
    setFont(QxTheme::font(QxFont::label));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::pressed, this, [this] { pressed_->animateTo(1.0); });
    // QAbstractButton also emits released() when the pointer is dragged off a held button, so the
    // dimming fades out there too.
    connect(this, &QAbstractButton::released, this, [this] { pressed_->animateTo(0.0); });
    connect(pressed_, &QxAnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
    connect(hover_, &QxAnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

int QxButton::heightFor(Style style) {
    return style == Style::ghost ? 32 : 36;
}

int QxButton::horizontalPadding() const {
    return style_ == Style::ghost ? 12 : 16;
}

// Blends from 1.0 down to kPressedOpacity: with the pressed value halfway at 0.5, the result is 1
// - 0.2 * 0.5 = 0.9.
double QxButton::drawnOpacity() const {
    return 1.0 - (1.0 - kPressedOpacity) * pressed_->value();
}

// A title 50 pixels wide gives 50 + 2 * 12 = 74 by 32 for a ghost button, and 50 + 2 * 16 = 82 by
// 36 for the other styles.
QSize QxButton::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {textWidth + 2 * horizontalPadding(), heightFor(style_)};
}

// Equal to the size hint, so a layout that respects minimum sizes does not cut the title.
QSize QxButton::minimumSizeHint() const {
    return sizeHint();
}

void QxButton::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());

    const QRectF bounds = rect();
    // A disabled button does not answer the pointer and draws its title in the tertiary ink; the
    // primary one loses its dark fill, so it cannot be mistaken for one that acts.
    const bool enabled = isEnabled();
    // Only the drawing ignores hover while disabled; hover_ keeps its own value, which shows again
    // once the button is enabled.
    const double hover = enabled ? hover_->value() : 0.0;
    // Fill and outline start transparent, and the alpha checks below skip whatever a style leaves
    // that way.
    QColor fill = Qt::transparent;
    QColor outline = Qt::transparent;
    QColor label;
    switch (style_) {
    case Style::primary:
        fill = theme->color(QxColor::textPrimary);
        label = theme->color(QxColor::background);
        break;
    case Style::secondary:
        fill = qxWithOpacity(theme->color(QxColor::surface), hover);
        outline = qxMix(theme->color(QxColor::border), theme->color(QxColor::hover), hover);
        label = theme->color(QxColor::textPrimary);
        break;
    case Style::ghost:
        fill = qxWithOpacity(theme->color(QxColor::surface), hover);
        label = qxMix(theme->color(QxColor::textSecondary), theme->color(QxColor::textPrimary), hover);
        break;
    }
    // Runs after the switch because it overrides the colours chosen there.
    if (!enabled) {
        label = theme->color(QxColor::textTertiary);
        if (style_ == Style::primary) {
            fill = theme->color(QxColor::surfaceSunken);
            outline = theme->color(QxColor::border);
        }
    }

    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
        painter.fillPath(path, fill);
    }
    if (outline.alpha() > 0) {
        painter.setPen(QPen(outline, 1.0));
        painter.setBrush(Qt::NoBrush);
        // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole line
        // inside the widget, and the radius of 5.5 puts its outer edge on the 6-pixel corner of
        // the fill.
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                                kCornerRadius - 0.5);
    }
    painter.setPen(label);
    painter.setFont(font());
    const QRectF textArea = bounds.adjusted(horizontalPadding(), 0, -horizontalPadding(), 0);
    // Measured as sizeHint() measures it: a button at its size hint shows its whole title (the
    // fractional width elidedText() works with can exceed the rounded advance by a pixel).
    const int available = static_cast<int>(textArea.width());
    const QString shown = fontMetrics().horizontalAdvance(text()) <= available
                              ? text()
                              : fontMetrics().elidedText(text(), Qt::ElideRight, available);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void QxButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void QxButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void QxButton::showEvent(QShowEvent* event) {
    // A newly shown button starts without hover; the pointer has to enter it again.
    hovered_ = false;
    // Jumping also stops a fade still running from before the button was hidden, so the first
    // paint is already at rest.
    hover_->jumpTo(0.0);
    QAbstractButton::showEvent(event);
}

// Changes the state and starts the fade only on a real change. Primary buttons return early, so
// isHovered() stays false for them.
void QxButton::setHovered(bool hovered) {
    // The primary look does not react to the pointer.
    if (style_ == Style::primary || hovered == hovered_) {
        return;
    }
    hovered_ = hovered;
    hover_->animateTo(hovered ? 1.0 : 0.0);
}

}  // namespace quorix
