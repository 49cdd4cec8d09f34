#pragma once

#include "shell/qx_label.h"

namespace quorix {

// A one-line QxLabel for text of any length (a meeting title, a folder): when its column is too
// narrow it gives up the end (or, with Qt::ElideMiddle, the middle) of the text behind an ellipsis
// instead of wrapping, so it never grows taller or pushes what lies below it. The whole text is
// then its tooltip. It asks for the whole text's width but takes any width it is given.
class QxElidedLabel : public QxLabel {
    Q_OBJECT
public:
    QxElidedLabel(QxFont font, QxColor color, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // The whole text; text() is what is drawn.
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // The tooltip while the whole text shows (a reason behind it, say); when the text is cut, it
    // follows the whole text on a line of its own.
    void setDetail(const QString& detail);
    bool isElided() const { return text() != fullText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    Qt::TextElideMode mode_;
    QString fullText_;
    QString detail_;
};

}  // namespace quorix
