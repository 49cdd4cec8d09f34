#pragma once

#include <QString>

class QMessageBox;

namespace quorix {

// Text from outside (a person's name, a folder, a device, a feed's words) in the places of Qt
// that guess whether text is rich and would turn "<b>" bold, "<a href=…>" into a link and
// "<img src=…>" into a picture. Both show at most kShownParagraphLength characters (shown_text.h).

// For a tooltip: text the guess would take as markup comes back as markup that shows it exactly
// as written; any other text is returned as it is.
QString plainToolTip(const QString& text);

// A message box's informative text, shown exactly as written (setTextFormat() reaches only the
// main text in Qt 6.4; the informative text keeps guessing).
void setPlainInformativeText(QMessageBox& box, const QString& text);

}  // namespace quorix
