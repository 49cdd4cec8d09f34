#pragma once

#include "shell/qx_theme.h"

#include <QString>

class QPushButton;
class QWidget;

namespace quorix {

// A plain (borderless) button of a symbol and a text in one token font and colour, repainted when
// the appearance changes. An empty text gives a symbol-only button, an empty symbol a link-style
// text-only one.
QPushButton* makeSymbolButton(const QString& symbol, const QString& text, QxFont font, QxColor color,
                              QWidget* parent);

}  // namespace quorix
