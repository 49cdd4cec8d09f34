#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace quorix {

class ChatSurface;

// One stored chat turn as a bubble. The user's own text shows as typed, in a muted bubble at the
// right; any other role shows at the left, cut into paragraphs and bullets with inline Markdown
// (chat_markdown.h). Text can be selected; links open only through the safe opener.
class ChatMessageRow : public QWidget {
    Q_OBJECT
public:
    ChatMessageRow(const QString& role, const QString& text, QWidget* parent = nullptr);

    bool isUserRow() const { return isUser_; }
    ChatSurface* bubble() const { return bubble_; }
    // The labels of the bubble's text, one per block (one for a user row).
    QList<QLabel*> textLabels() const { return labels_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* textLabel(const QString& text, bool rich);
    void applyTheme();

    bool isUser_;
    ChatSurface* bubble_;
    QList<QLabel*> labels_;
    // Each label's width on one line, and the room its block leaves beside it (a bullet's glyph).
    QList<int> idealWidths_;
    QList<int> besideWidths_;
};

}  // namespace quorix
