#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorix {

class ChatSurface;
class QxButton;

// One stored chat turn as a bubble. The user's own text shows as typed, in a muted bubble at the
// right; any other role shows at the left, cut into paragraphs and bullets with inline Markdown
// (chat_markdown.h). Text can be selected; links open only through the safe opener.
// A long turn shows its first part only (at most shownStep characters in at most shownBlocksStep
// paragraphs and bullets) with "Show more" below it, which shows as much again with each press.
class ChatMessageRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype shownStep = 8000;
    static constexpr int shownBlocksStep = 40;

    ChatMessageRow(const QString& role, const QString& text, QWidget* parent = nullptr);

    bool isUserRow() const { return isUser_; }
    ChatSurface* bubble() const { return bubble_; }
    // The labels of the bubble's text, one per block shown (one for a user row).
    QList<QLabel*> textLabels() const { return labels_; }
    // "Show more", visible while part of the text is not shown.
    QxButton* showMoreButton() const { return showMore_; }
    void showMore();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    QLabel* textLabel(const QString& text, bool rich, QWidget* parent);
    void fitLabels();
    void applyTheme();

    bool isUser_;
    QString text_;
    ChatSurface* bubble_;
    QVBoxLayout* bubbleLayout_;
    QWidget* body_ = nullptr;
    QxButton* showMore_;
    qsizetype shownCharacters_ = shownStep;
    int shownBlocks_ = shownBlocksStep;
    QList<QLabel*> labels_;
    // Each label's width on one line, and the room its block leaves beside it (a bullet's glyph).
    QList<int> idealWidths_;
    QList<int> besideWidths_;
};

}  // namespace quorix
