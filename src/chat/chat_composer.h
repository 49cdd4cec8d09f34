#pragma once

#include <QPlainTextEdit>

namespace quorix {

// The chat's multi-line editor. Ctrl+Return (or Ctrl+Enter) asks to send and inserts nothing, even
// when there is nothing to send; Return and Shift+Return insert a line break. Its height follows its
// text: the measured height of the text plus 12, at least 40 and at most 140 pixels, after which
// the text scrolls inside it.
class ChatComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 40;
    static constexpr int maximumHeight = 140;

    explicit ChatComposer(QWidget* parent = nullptr);

    // The measured height of the text (followed by one space), 6 pixels of padding either side.
    int contentHeight() const { return contentHeight_; }

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measure();

    int contentHeight_ = 24;
};

}  // namespace quorix
