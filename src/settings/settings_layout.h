#pragma once

#include <QString>

class QBoxLayout;
class QWidget;

namespace quorix {

// A column of a body-font title above a secondary caption (spacing 2), the label of a switch or a
// section's explanation; the caption wraps.
QWidget* titledCaption(const QString& title, const QString& caption);

// A page's column: leading-aligned with spacing 24 and no margins of its own (the frame pads it).
QBoxLayout* settingsPageColumn(QWidget* page);

}  // namespace quorix
