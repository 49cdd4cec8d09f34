/*
 * Draws two kinds of flat button by hand, a square one with a symbol and one with text. Both read
 * their colours from the shared theme while painting and repaint when the appearance changes, so
 * no colour is cached. For the text button, sizeHint(), minimumSizeHint() and paintEvent() use the
 * same font and the same spacing numbers. A change to the padding or the symbol gap in one of them
 * has to be made in the others too, or the text is cut or sits off.
 */
#include "review/review_buttons.h"

#include "shell/qx_icons.h"
#include "shell/qx_spinner.h"
#include "shell/shown_text.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorix {

SymbolButton::SymbolButton(const QString& symbol, QxColor color, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), color_(color), spinner_(new QxSpinner(16, this)) {
    setFixedSize(28, 28);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Centres the 16 pixel spinner in the 28 pixel button, (28 - 16) / 2 = 6, where the symbol is
    // also drawn, so switching between them causes no jump.
    spinner_->move(6, 6);
    spinner_->hide();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// Changes only what is drawn; the enabled state stays as it was.
void SymbolButton::setBusy(bool busy) {
    busy_ = busy;
    spinner_->setVisible(busy);
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_ && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QxTheme::shared()->color(QxColor::hover));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // The hover background is already painted, and the spinner is a child widget that draws itself
    // on top, so only the symbol is left out.
    if (busy_) return;
    const QPixmap pixmap = QxIcons::pixmap(symbol_, QxTheme::shared()->color(color_), 16, devicePixelRatioF());
    painter.drawPixmap(6, 6, pixmap);
}

void SymbolButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void SymbolButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

PlainTextButton::PlainTextButton(const QString& text, QxFont font, QxColor color, QWidget* parent)
    : QAbstractButton(parent), fontToken_(font), color_(color) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void PlainTextButton::setLabel(const QString& text) {
    // Text given to the constructor or to setText() directly does not pass through shownLine().
    setText(shownLine(text));
    updateGeometry();
    update();
}

void PlainTextButton::setBold(bool bold) {
    bold_ = bold;
    updateGeometry();
    update();
}

void PlainTextButton::setElidesText(bool elides) {
    elides_ = elides;
    // Fixed would hold the button at its size hint; Preferred lets a layout shrink it down to
    // minimumSizeHint().
    setSizePolicy(elides ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

// Used for measuring and for painting alike, so bold text gets the extra width it needs.
QFont PlainTextButton::drawingFont() const {
    QFont font = QxTheme::font(fontToken_);
    if (bold_) font.setBold(true);
    return font;
}

QSize PlainTextButton::sizeHint() const {
    const QFontMetrics metrics(drawingFont());
    int width = metrics.horizontalAdvance(text());
    const int iconSize = metrics.height();
    // The symbol is a square as high as the text, with a gap of 4. For text 50 wide and 16 high, a
    // symbol and a chip make 50 + 20 + 16 + 1 = 87 wide and 20 high.
    if (!symbol_.isEmpty()) width += iconSize + 4;
    int height = metrics.height();
    if (chip_) {
        width += 16;
        height += 4;
    }
    return {width + 1, height};
}

QSize PlainTextButton::minimumSizeHint() const {
    if (!elides_) return sizeHint();
    // The symbol, the chip's padding and a few characters with "…".
    const QFontMetrics metrics(drawingFont());
    const QSize full = sizeHint();
    const int whole = metrics.horizontalAdvance(text());
    const int few = metrics.horizontalAdvance(QStringLiteral("Mmmm\u2026"));
    // Swaps the text's width for that of the few characters and keeps the rest. With few at 40,
    // text of 50 in a full width of 87 may shrink to 77; text of 30 in 67 would come out at 77, so
    // the minimum keeps 67.
    return {std::min(full.width(), full.width() - whole + few), full.height()};
}

void PlainTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QxTheme::shared()->color(color_);
    QRect area = rect();
    if (chip_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(area), 6, 6);
        painter.fillPath(shape, qxWithOpacity(ink, 0.15));
        area.adjust(8, 2, -8, -2);
    }
    painter.setFont(drawingFont());
    // Set after the chip is filled, so a press dims the symbol and the text but not the chip.
    if (isDown()) painter.setOpacity(0.7);
    if (!symbol_.isEmpty()) {
        const int size = QFontMetrics(drawingFont()).height();
        painter.drawPixmap(area.left(), area.top() + (area.height() - size) / 2,
                           QxIcons::pixmap(symbol_, ink, size, devicePixelRatioF()));
        // Moving the left edge also narrows the area, so the elision below measures against the
        // room left beside the symbol.
        area.setLeft(area.left() + size + 4);
    }
    painter.setPen(ink);
    const QString shown = elides_ ? painter.fontMetrics().elidedText(text(), Qt::ElideRight, area.width()) : text();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace quorix
