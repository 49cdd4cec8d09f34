#pragma once

#include "speech/transcript_markdown.h"

#include <QDialog>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace quorix {

class Meeting;
class QxButton;

// The sheet in which the user ticks the meetings to fold into `target`. It hands the ticked
// meetings back in list order through onMerge, or calls onCancel; it never closes itself. A
// ticked meeting that leaves the list still counts in the button's label but is not handed back.
class MergePickerView : public QDialog {
    Q_OBJECT

public:
    using OnMerge = std::function<void(std::vector<std::shared_ptr<Meeting>> chosen)>;

    MergePickerView(std::shared_ptr<Meeting> target, std::vector<std::shared_ptr<Meeting>> meetings, OnMerge onMerge,
                    std::function<void()> onCancel, MarkdownDateFormat dates = {}, QWidget* parent = nullptr);

    // The page's list changed while the sheet is open.
    void setMeetings(std::vector<std::shared_ptr<Meeting>> meetings);
    void toggle(const QUuid& meetingID);

    QxButton* mergeButton() const { return merge_; }
    QxButton* cancelButton() const { return cancel_; }
    // Each row's title and its date line, in order.
    QStringList rowTexts() const;
    const QSet<QUuid>& selected() const { return selected_; }

protected:
    void reject() override;

private:
    void rebuildRows();
    void updateButton();

    std::shared_ptr<Meeting> target_;
    std::vector<std::shared_ptr<Meeting>> meetings_;
    OnMerge onMerge_;
    std::function<void()> onCancel_;
    MarkdownDateFormat dates_;
    QSet<QUuid> selected_;
    QVBoxLayout* rows_ = nullptr;
    QxButton* merge_ = nullptr;
    QxButton* cancel_ = nullptr;
};

}  // namespace quorix
