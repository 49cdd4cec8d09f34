/*
 * Small building blocks for the settings pages: themed fills, cards, links, painted marks and a
 * labelled picker. The fill and the status glyph keep a colour token rather than a colour and look
 * it up in each paint, so the repaint on an appearance change is enough to recolour them. Links go
 * through one https check before anything is opened, whether a click or a key started them.
 */
#include "settings/settings_widgets.h"

#include "shell/plain_text.h"
#include "shell/qx_combo_box.h"
#include "shell/qx_theme.h"
#include "shell/safe_link_opener.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quorix {

ThemedFill::ThemedFill(QxColor color, QWidget* parent) : QWidget(parent), color_(color) {
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ThemedFill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(color_));
}

SettingsCard::SettingsCard(QWidget* parent) : QxCard(24, parent) {
    contentLayout()->setSpacing(12);
    contentLayout()->setAlignment(Qt::AlignTop);
}

void SettingsCard::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

void SettingsCard::paintEvent(QPaintEvent* event) {
    // The card paints itself first, so the accent border lies over its own border instead of under
    // it.
    QxCard::paintEvent(event);
    if (!highlighted_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qxWithOpacity(QxTheme::shared()->color(QxColor::accent), 0.5), 1.0));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the stroke inside the
    // widget. For a card 200 wide the path runs from 0.5 to 199.5 and the stroke covers 0 to 1 and
    // 199 to 200.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

bool openHttpsLink(const QUrl& address) {
    // The scheme is compared without regard to case, so "HTTPS" passes while "http" and "file" do
    // not. An address without a host is refused too, and openSafeLink() is then not called.
    if (!address.isValid() || address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        address.host().isEmpty()) {
        return false;
    }
    return openSafeLink(address);
}

SettingsLink::SettingsLink(const QString& text, const QUrl& address, QWidget* parent)
    : QxLabel(text, QxFont::caption, QxColor::accent, parent), address_(address) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleDescription(QStringLiteral("link"));
    setToolTip(plainToolTip(address.toDisplayString()));
}

bool SettingsLink::activate() {
    // Emitted before the address is checked, so listeners hear of the attempt even when the link
    // is refused and false is returned.
    emit activated();
    return openHttpsLink(address_);
}

void SettingsLink::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the label, so the user can press, drag away and let go
    // without opening anything.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
    QxLabel::mouseReleaseEvent(event);
}

void SettingsLink::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        activate();
        // A key that opened the link is consumed here; other keys go on to the label's own
        // handling.
        return;
    }
    QxLabel::keyPressEvent(event);
}

ServiceMark::ServiceMark(const QString& name, const QColor& color, int size, QWidget* parent)
    : QWidget(parent), name_(name), color_(color), size_(size) {
    setFixedSize(size, size);
    setAccessibleName(name);
}

QSize ServiceMark::sizeHint() const { return {size_, size_}; }

void ServiceMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, size_ * 0.25, size_ * 0.25);
    QFont font = QxTheme::font(QxFont::caption);
    // The letter is 11/20 of the mark in whole pixels, with a floor of 8: size 20 gives 11, while
    // size 14 gives 7 and is raised to 8.
    font.setPixelSize(qMax(8, size_ * 11 / 20));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, name_.left(1).toUpper());
}

StatusGlyph::StatusGlyph(Shape shape, QxColor color, int size, QWidget* parent)
    : QWidget(parent), shape_(shape), color_(color) {
    setFixedSize(size, size);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void StatusGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QxTheme::shared()->color(color_));
    painter.drawEllipse(box);
    // The stroke scales with the circle but stays at least 1.5 wide. Size 14 leaves a box of 13
    // and a stroke of 1.625; boxes narrower than 12 get the minimum.
    QPen ink(Qt::white, qMax(1.5, box.width() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(ink);
    const double w = box.width();
    const QPointF o = box.topLeft();
    if (shape_ == Shape::check) {
        // Points are fractions of the box width measured from its top left corner, so the shape
        // keeps its proportions at any size.
        const QPointF points[] = {o + QPointF(w * 0.28, w * 0.52), o + QPointF(w * 0.44, w * 0.68),
                                  o + QPointF(w * 0.72, w * 0.36)};
        painter.drawPolyline(points, 3);
    } else {
        painter.drawLine(o + QPointF(w * 0.34, w * 0.34), o + QPointF(w * 0.66, w * 0.66));
        painter.drawLine(o + QPointF(w * 0.66, w * 0.34), o + QPointF(w * 0.34, w * 0.66));
    }
}

QComboBox* addLabelledPicker(QBoxLayout* row, const QString& label, int maxWidth, QWidget* parent) {
    auto* caption = new QxLabel(label, QxFont::label, QxColor::textSecondary, parent);
    auto* picker = new QxComboBox(parent);
    picker->setMaximumWidth(maxWidth);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setAccessibleName(label);
    // As the buddy, the picker takes the focus when the label's text has a mnemonic and its
    // shortcut is pressed.
    caption->setBuddy(picker);
    row->addWidget(caption);
    row->addWidget(picker, 1);
    return picker;
}

}  // namespace quorix
