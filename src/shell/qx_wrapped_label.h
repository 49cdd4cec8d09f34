#pragma once

#include "shell/qx_label.h"

namespace quorix {

// A word-wrapped, selectable QxLabel for text from outside that may hold a word longer than its
// column (a pasted link, a long identifier): such a word breaks anywhere instead of widening the
// label, so the label never asks for more width than a few characters and its page never scrolls
// sideways. Words that fit still wrap at word boundaries.
class QxWrappedLabel : public QxLabel {
    Q_OBJECT
public:
    QxWrappedLabel(const QString& text, QxFont font, QxColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool breakLongWords() const;
    void layOutText() const;
};

}  // namespace quorix
