/*
 * Paints an on/off switch from a checkable button, which supplies the clicking, keys and checked
 * state, so only the drawing is done here. Colours are read from the theme at each paint, and the
 * constructor ties a change of appearance to a repaint.
 */
#include "settings/settings_switch.h"

#include "shell/qx_theme.h"

#include <QPainter>

namespace quorix {

namespace {
constexpr int kTrackWidth = 36;
constexpr int kTrackHeight = 20;
constexpr int kKnobInset = 2;
}  // namespace

SettingsSwitch::SettingsSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize SettingsSwitch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void SettingsSwitch::paintEvent(QPaintEvent*) {
    const QxTheme* theme = QxTheme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme->color(QxColor::accent) : theme->color(QxColor::borderStrong));
    painter.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    const double knob = kTrackHeight - 2 * kKnobInset;
    // QRectF::right() is x plus width, so no pixel correction is needed. The knob is 20 - 2 * 2 =
    // 16 wide; it starts at 0 + 2 = 2 when off and at 36 - 2 - 16 = 18 when on, which leaves the
    // same gap of 2 at either end.
    const double x = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + kKnobInset, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(qxWithOpacity(theme->color(QxColor::accent), 0.5), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), kTrackHeight / 2.0 + 1, kTrackHeight / 2.0 + 1);
    }
}

}  // namespace quorix
