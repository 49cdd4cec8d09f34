/*
 * Draws the closed combo box by hand and leaves the drop-down list to Qt, coloured through
 * palettes. The two halves follow the theme differently: paintEvent() reads colours afresh each
 * time, while a palette holds copies, so applyTheme() has to run again on every appearance change.
 * Selection, the popup and the item data stay with QComboBox.
 */
#include "shell/qx_combo_box.h"

#include "shell/qx_theme.h"

#include <QAbstractItemView>
#include <QPainter>

namespace quorix {
namespace {

constexpr double kCornerRadius = 6.0;
constexpr int kSidePadding = 12;
constexpr int kChevronWidth = 10;
constexpr double kDisabledOpacity = 0.5;

}  // namespace

QxComboBox::QxComboBox(QWidget* parent) : QComboBox(parent) {
    setFont(QxTheme::font(QxFont::body));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Called once directly, because the signal connected next reports later changes only.
    applyTheme();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
}

QSize QxComboBox::sizeHint() const {
    // Widens Qt's own hint by one side padding and fixes the height at boxHeight, whatever the
    // font asks for.
    return {QComboBox::sizeHint().width() + kSidePadding, boxHeight};
}

QSize QxComboBox::minimumSizeHint() const {
    return {QComboBox::minimumSizeHint().width(), boxHeight};
}

void QxComboBox::applyTheme() {
    const QxTheme* theme = QxTheme::shared();
    QPalette colours = palette();
    colours.setColor(QPalette::Base, theme->color(QxColor::surfaceRaised));
    colours.setColor(QPalette::Window, theme->color(QxColor::surfaceRaised));
    colours.setColor(QPalette::Text, theme->color(QxColor::textPrimary));
    colours.setColor(QPalette::WindowText, theme->color(QxColor::textPrimary));
    colours.setColor(QPalette::ButtonText, theme->color(QxColor::textPrimary));
    colours.setColor(QPalette::Highlight, theme->color(QxColor::accent));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    // The list opens in a window of its own, which takes no palette from this widget.
    view()->setPalette(colours);
    // The check keeps these colours off the window that holds the combo box, in case the list has
    // no window of its own.
    if (QWidget* popup = view()->window(); popup != window()) popup->setPalette(colours);
    update();
}

void QxComboBox::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);

    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Keyboard focus shows only as a stronger border colour.
    painter.setPen(QPen(theme->color(hasFocus() ? QxColor::borderStrong : QxColor::border), 1.0));
    painter.setBrush(theme->color(QxColor::background));
    painter.drawRoundedRect(frame, kCornerRadius - 0.5, kCornerRadius - 0.5);

    const double middle = height() / 2.0;
    const double right = width() - kSidePadding;
    painter.setPen(QPen(theme->color(QxColor::textSecondary), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Three points form a downward arrow 10 wide and 5 high, centred vertically, with its right
    // end one side padding from the edge.
    const QPointF chevron[] = {{right - kChevronWidth, middle - 2.5}, {right - kChevronWidth / 2.0, middle + 2.5},
                               {right, middle - 2.5}};
    painter.drawPolyline(chevron, 3);

    // Leaves room for the arrow with padding on both sides of it. In a box 200 wide, the text runs
    // from 12 to 200 - 34 = 166 and the arrow from 178 to 188.
    const QRect textArea = rect().adjusted(kSidePadding, 0, -(2 * kSidePadding + kChevronWidth), 0);
    // Set before the text is elided below, because painter.fontMetrics() measures with the
    // painter's current font.
    painter.setFont(font());
    painter.setPen(theme->color(QxColor::textPrimary));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(currentText(), Qt::ElideRight, textArea.width()));
}

}  // namespace quorix
