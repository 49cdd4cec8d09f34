#pragma once

#include "shell/qx_theme.h"

#include <QLabel>

namespace quorix {

// A label in one of the kit's fonts and colours that follows the appearance. Its text is always
// shown as plain text, so titles and messages from outside never turn into markup or links, and at
// most kShownTextLength characters of it (shown_text.h), so a text without end never holds the
// window while it is laid out.
class QxLabel : public QLabel {
    Q_OBJECT
public:
    QxLabel(const QString& text, QxFont font, QxColor color, QWidget* parent = nullptr);

    // Hides QLabel::setText() to cut the text: call it through a QxLabel.
    void setText(const QString& text);

    QxColor colorToken() const { return color_; }
    void setColorToken(QxColor color);

private:
    void applyTheme();

    QxColor color_;
};

}  // namespace quorix
