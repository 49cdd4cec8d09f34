/*
 * Stores the text and signals only real changes, so views bound both ways don't echo each other
 * endlessly.
 */
#include "shell/search_text.h"

namespace quorix {

void SearchText::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    emit textChanged(text_);
}

}  // namespace quorix
