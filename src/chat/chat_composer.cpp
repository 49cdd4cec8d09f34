/*
 * A plain text editor that grows and shrinks with its wrapped text between two fixed heights and
 * asks for sending on Ctrl with Return or Enter. Text changes and resizes both lead to measure(),
 * which sets the height.
 */
#include "chat/chat_composer.h"

#include "shell/qx_theme.h"

#include <QKeyEvent>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace quorix {

ChatComposer::ChatComposer(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(QxTheme::font(QxFont::body));
    setFrameShape(QFrame::NoFrame);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setTabChangesFocus(true);
    document()->setDocumentMargin(6);
    setFixedHeight(minimumHeight);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatComposer::measure);
}

void ChatComposer::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Tests the Ctrl bit alone, so the keypad's Enter, which carries a modifier of its own, also
    // sends.
    if (isReturn && (event->modifiers() & Qt::ControlModifier)) {
        emit sendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposer::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    measure();
}

void ChatComposer::measure() {
    // A copy of the text laid out at the editor's width: it wraps, it never scrolls.
    QTextDocument copy;
    copy.setDefaultFont(font());
    copy.setDocumentMargin(0);
    copy.setTextWidth(std::max(1, viewport()->width() - 12));
    const QString text = toPlainText();
    copy.setPlainText(text.isEmpty() ? QStringLiteral(" ") : text + QLatin1Char(' '));
    const int measured = static_cast<int>(std::ceil(copy.size().height()));
    if (measured != contentHeight_) contentHeight_ = measured;
    // The 12 taken off the width and added here is the document margin of 6 on both sides: a 40
    // pixel text asks for 52, then the limits apply.
    setFixedHeight(std::clamp(contentHeight_ + 12, minimumHeight, maximumHeight));
}

}  // namespace quorix
