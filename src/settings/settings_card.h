#pragma once

#include <QString>

class QBoxLayout;
class QWidget;

namespace quorix {

class QxCard;

// A settings card: a leading-aligned column with spacing 12 in a card padded by 24.
QxCard* settingsCard();

// A column of a body-font title above a secondary caption (spacing 2), the label of a switch or a
// section's explanation; the caption wraps.
QWidget* titledCaption(const QString& title, const QString& caption);

// A page's column: leading-aligned with spacing 24 and no margins of its own (the frame pads it).
QBoxLayout* settingsPageColumn(QWidget* page);

}  // namespace quorix
