/*
 * Keeps the whole text and the detail apart from what is drawn: elide() derives the label's text
 * and its tooltip from them and the current width. It runs again after a resize or a font change,
 * so widening the label brings back text that was cut earlier.
 */
#include "shell/qx_elided_label.h"

#include "shell/plain_text.h"

#include <QEvent>

#include <algorithm>

namespace quorix {

QxElidedLabel::QxElidedLabel(QxFont font, QxColor color, Qt::TextElideMode mode, QWidget* parent)
    : QxLabel(QString(), font, color, parent), mode_(mode) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QxElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    updateGeometry();
    // The new text may leave the width as it is, and then no resize event would come to cut it.
    elide();
}

void QxElidedLabel::setDetail(const QString& detail) {
    detail_ = detail;
    elide();
}

QSize QxElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // Measures the whole text: measuring the cut one would keep a narrowed label from asking for
    // its room back.
    return {fontMetrics().horizontalAdvance(fullText_) + margins.left() + margins.right() + 2 * margin(),
            minimumSizeHint().height()};
}

QSize QxElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {0, fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

void QxElidedLabel::resizeEvent(QResizeEvent* event) {
    QxLabel::resizeEvent(event);
    elide();
}

void QxElidedLabel::changeEvent(QEvent* event) {
    QxLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        elide();
    }
}

void QxElidedLabel::elide() {
    // A contents width of 100 with a margin of 4 leaves 92; below zero it counts as no room.
    const int available = std::max(0, contentsRect().width() - 2 * margin());
    // Measured as sizeHint() measures it: a label at its size hint shows its whole text.
    const QString shown = fontMetrics().horizontalAdvance(fullText_) <= available
                              ? fullText_
                              : fontMetrics().elidedText(fullText_, mode_, available);
    setText(shown);
    QString tip = detail_;
    if (shown != fullText_) {
        tip = detail_.isEmpty() ? fullText_ : fullText_ + QLatin1Char('\n') + detail_;
    }
    setToolTip(plainToolTip(tip));
}

}  // namespace quorix
