#include "shell/qx_wrapped_label.h"

#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

namespace quorix {

namespace {

// The narrowest the label asks to be, in average characters.
constexpr int kMinimumCharacters = 10;

}  // namespace

QxWrappedLabel::QxWrappedLabel(const QString& text, QxFont font, QxColor color, QWidget* parent)
    : QxLabel(text, font, color, parent) {
    setWordWrap(true);
    // A selectable label lays its text out in a document, whose wrapping can break inside a word.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// QLabel puts its document back to wrapping at word boundaries only each time it lays the text out
// anew: after a resize, and after a change of text, font, style or margins. Allows breaks inside a
// word again if it has; returns whether it had.
bool QxWrappedLabel::breakLongWords() const {
    auto* document = findChild<QTextDocument*>();
    if (document == nullptr) return false;
    QTextOption option = document->defaultTextOption();
    if (option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere) return false;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    return true;
}

// Has QLabel run the layout it has pending (any size query does), then breaks long words, so what
// is measured or painted next breaks them.
void QxWrappedLabel::layOutText() const {
    QLabel::heightForWidth(width());
    breakLongWords();
}

QSize QxWrappedLabel::sizeHint() const {
    layOutText();
    return QLabel::sizeHint();
}

QSize QxWrappedLabel::minimumSizeHint() const {
    layOutText();
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * kMinimumCharacters));
    return size;
}

int QxWrappedLabel::heightForWidth(int width) const {
    const int height = QLabel::heightForWidth(width);
    return breakLongWords() ? QLabel::heightForWidth(width) : height;
}

void QxWrappedLabel::paintEvent(QPaintEvent* event) {
    layOutText();
    QLabel::paintEvent(event);
}

}  // namespace quorix
