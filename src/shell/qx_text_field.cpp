#include "shell/qx_text_field.h"

#include "shell/qx_theme.h"

#include <QPainter>

#include <algorithm>

namespace quorix {
namespace {

constexpr double kCornerRadius = 6.0;
constexpr int kSidePadding = 12;
// QLineEdit keeps two pixels of its own between its margins and the text.
constexpr int kLineEditInnerMargin = 2;

}  // namespace

QxTextField::QxTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setFont(QxTheme::font(QxFont::body));
    setTextMargins(kSidePadding - kLineEditInnerMargin, 0, kSidePadding - kLineEditInnerMargin, 0);
    setFixedHeight(fieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    applyTheme();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
}

QSize QxTextField::sizeHint() const {
    return {QLineEdit::sizeHint().width(), fieldHeight};
}

QSize QxTextField::minimumSizeHint() const {
    return {QLineEdit::minimumSizeHint().width(), fieldHeight};
}

int QxTextField::placeholderWidth() const {
    // QLineEdit draws the placeholder after its margins and the font's overhang on the left, and
    // cuts it where its fractional width passes the space left: one pixel more keeps it whole.
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = textMargins();
    return metrics.horizontalAdvance(placeholderText()) + std::max(0, -metrics.minLeftBearing()) + margins.left() +
           margins.right() + 2 * kLineEditInnerMargin + 1;
}

void QxTextField::applyTheme() {
    const QxTheme* theme = QxTheme::shared();
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, theme->color(QxColor::textPrimary));
    colours.setColor(QPalette::PlaceholderText, theme->color(QxColor::textTertiary));
    colours.setColor(QPalette::Highlight, qxWithOpacity(theme->color(QxColor::accent), 0.35));
    colours.setColor(QPalette::HighlightedText, theme->color(QxColor::textPrimary));
    setPalette(colours);
    update();
}

void QxTextField::paintEvent(QPaintEvent* event) {
    {
        const QxTheme* theme = QxTheme::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme->color(QxColor::border), 1.0));
        painter.setBrush(theme->color(QxColor::background));
        painter.drawRoundedRect(inner, kCornerRadius - 0.5, kCornerRadius - 0.5);
    }
    QLineEdit::paintEvent(event);
}

}  // namespace quorix
