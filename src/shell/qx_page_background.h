#pragma once

class QWidget;

namespace quorix {

// Fills `widget` with the theme's background colour (its palette's Window role, auto-filled), now
// and again on every appearance change.
void fillWithThemeBackground(QWidget* widget);

}  // namespace quorix
