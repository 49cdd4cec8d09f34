#include "shell/qx_wrapped_label.h"

#include <QEvent>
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

void QxWrappedLabel::breakLongWords() const {
    if (brokenText_ == text()) return;
    // QLabel sets its document to wrap at word boundaries whenever it lays out a changed text or
    // font; let it do so first (any size query does), then allow breaks inside a word.
    QLabel::heightForWidth(width());
    brokenText_ = text();
    auto* document = findChild<QTextDocument*>();
    if (document == nullptr) return;
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
}

QSize QxWrappedLabel::sizeHint() const {
    breakLongWords();
    return QLabel::sizeHint();
}

QSize QxWrappedLabel::minimumSizeHint() const {
    breakLongWords();
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * kMinimumCharacters));
    return size;
}

int QxWrappedLabel::heightForWidth(int width) const {
    breakLongWords();
    return QLabel::heightForWidth(width);
}

void QxWrappedLabel::paintEvent(QPaintEvent* event) {
    breakLongWords();
    QLabel::paintEvent(event);
}

void QxWrappedLabel::changeEvent(QEvent* event) {
    QxLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) brokenText_.reset();
}

}  // namespace quorix
