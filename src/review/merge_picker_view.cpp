/*
 * Builds a dialog that lists meetings as clickable rows and tracks the ticked ones by id. A click
 * on a row runs its callback into toggle(), which changes the id set and rebuilds the rows from
 * the meeting list and that set. The rebuild ends by refreshing the merge button, so rows, label
 * and enabled state follow the same selection. The outcome leaves through two callbacks, one for
 * merging and one for cancelling, and the owner decides when the dialog goes away.
 */
#include "review/merge_picker_view.h"

#include "model/meeting.h"
#include "review/meeting_clipboard_documents.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_symbol.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorix {

namespace {

// A candidate: the tick, the title and the date line; a click anywhere on it toggles it.
class MergeRow : public QWidget {
public:
    MergeRow(const std::shared_ptr<Meeting>& meeting, bool ticked, const MarkdownDateFormat& dates,
             std::function<void()> toggle, QWidget* parent)
        : QWidget(parent), toggle_(std::move(toggle)) {
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 4, 0, 4);
        line->addWidget(new QxSymbol(ticked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                     ticked ? QxColor::accent : QxColor::textTertiary, 18, this));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* title = new QxLabel(shownLine(meeting->title()), QxFont::label, QxColor::textPrimary, this);
        title->setWordWrap(true);
        texts->addWidget(title);
        QString facts = formatDate(meeting->startTime(), DateParts::dateAndTime, dates);
        // The duration is added only when there is one: 25 minutes appends "  · 25m" to the date,
        // and without a value the line ends after the date.
        if (const auto minutes = meetingDurationMinutes(*meeting)) {
            facts += QStringLiteral("  \u00b7 %1m").arg(*minutes);
        }
        dateLine_ = facts;
        texts->addWidget(new QxLabel(facts, QxFont::caption, QxColor::textTertiary, this));
        line->addLayout(texts);
        // Keeps the title as stored, while the label above shows it passed through shownLine(), so
        // describe() can differ from what is on screen.
        titleText_ = meeting->title();
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    QString describe() const { return titleText_ + QStringLiteral(" | ") + dateLine_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press can be abandoned by dragging off the row: the release then falls outside rect()
        // and toggles nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_();
    }

private:
    std::function<void()> toggle_;
    QString titleText_;
    QString dateLine_;
};

}  // namespace

// The target must not be null, since its title is read here, and both callbacks must be set,
// because they are called without a check.
MergePickerView::MergePickerView(std::shared_ptr<Meeting> target, std::vector<std::shared_ptr<Meeting>> meetings,
                                 OnMerge onMerge, std::function<void()> onCancel, MarkdownDateFormat dates,
                                 QWidget* parent)
    : QDialog(parent), target_(std::move(target)), meetings_(std::move(meetings)), onMerge_(std::move(onMerge)),
      onCancel_(std::move(onCancel)), dates_(std::move(dates)) {
    setWindowTitle(QStringLiteral("Merge Conversations"));
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new QxLabel(QStringLiteral("Merge Conversations"), QxFont::heading, QxColor::textPrimary, this));
    // Reads target_ because the parameter of the same meaning was already moved from in the
    // initializer list.
    auto* intro = new QxLabel(QStringLiteral("Select conversations to merge into \"") + shownLine(target_->title()) + QStringLiteral("\":"),
                              QxFont::body, QxColor::textSecondary, this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* scroller = new QScrollArea(this);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    // With the dialog's width fixed, the list takes between 200 and 400 pixels of height and
    // scrolls beyond that.
    scroller->setMinimumHeight(200);
    scroller->setMaximumHeight(400);
    auto* list = new QWidget(scroller);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    scroller->setWidget(list);
    column->addWidget(scroller);
    auto* buttons = new QHBoxLayout();
    cancel_ = new QxButton(QStringLiteral("Cancel"), QxButton::Style::secondary, this);
    merge_ = new QxButton(QString(), QxButton::Style::primary, this);
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(merge_);
    column->addLayout(buttons);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { onCancel_(); });
    connect(merge_, &QAbstractButton::clicked, this, [this] {
        std::vector<std::shared_ptr<Meeting>> chosen;
        // Walks the list, not the set, because a QSet has no order of its own: with A, B and C
        // listed, ticking C and then A still hands over A, C.
        for (const auto& meeting : meetings_) {
            if (selected_.contains(meeting->id())) chosen.push_back(meeting);
        }
        onMerge_(std::move(chosen));
    });
    // Comes last because it fills rows_ and sets the text of merge_, so both must exist by now.
    rebuildRows();
}

// QDialog calls this for Escape and for closing the window. The base version, which would hide the
// dialog, is not called, so these routes act like the Cancel button.
void MergePickerView::reject() { onCancel_(); }

void MergePickerView::setMeetings(std::vector<std::shared_ptr<Meeting>> meetings) {
    // The ticks are left alone, so a meeting that drops out and later returns under the same id
    // shows as ticked again.
    meetings_ = std::move(meetings);
    rebuildRows();
}

void MergePickerView::toggle(const QUuid& meetingID) {
    // remove() returns true when the id was in the set, which makes this an untick; otherwise the
    // id is added.
    if (!selected_.remove(meetingID)) selected_.insert(meetingID);
    rebuildRows();
}

// A row's tick is fixed when it is constructed, so a change to the selection or to the list has to
// make new rows.
void MergePickerView::rebuildRows() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& meeting : meetings_) {
        const QUuid id = meeting->id();
        rows_->addWidget(new MergeRow(meeting, selected_.contains(id), dates_, [this, id] { toggle(id); }, rows_->parentWidget()));
    }
    // The stretch takes the spare height, which keeps a short list at the top. It is also a layout
    // item, so three rows give a count of four.
    rows_->addStretch();
    updateButton();
}

void MergePickerView::updateButton() {
    const auto count = selected_.size();
    // The plural depends on one being the only singular: "Merge 1 Conversation", "Merge 3
    // Conversations", and "Merge 0 Conversations" on the disabled button.
    merge_->setText(QStringLiteral("Merge %1 Conversation%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s")));
    merge_->setEnabled(count > 0);
}

QStringList MergePickerView::rowTexts() const {
    QStringList texts;
    for (int i = 0; i < rows_->count(); ++i) {
        // The trailing stretch has no widget, so the cast gives null and it is skipped.
        if (auto* row = dynamic_cast<MergeRow*>(rows_->itemAt(i)->widget())) texts << row->describe();
    }
    return texts;
}

}  // namespace quorix
