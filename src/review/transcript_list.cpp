/*
 * Shows a meeting's statements in order of time and keeps the reader's place when they are loaded
 * again. loadTranscripts() fills sorted_ and suggestedSpeakers_, then either builds the list
 * afresh or updates the rows it has. Between loads rows_ covers the leading part of sorted_, and
 * buildMoreRows() extends it as the reader nears the end. scheduleRefresh() puts off a reload
 * until changes have paused. Rows hold no copy of the speaker data's rules: they ask the list
 * through suggestedSpeaker() and confirm through confirmSuggestion().
 */
#include "review/transcript_list.h"

#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "review/audio_play_button.h"
#include "review/review_buttons.h"
#include "shell/plain_text.h"
#include "shell/qx_label.h"
#include "shell/qx_spinner.h"
#include "shell/qx_wrapped_label.h"
#include "speakers/speaker_id_service.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace quorix {

// One statement's row. It reads the statement and its speaker again on refresh().
class TranscriptRow : public QWidget {
public:
    TranscriptRow(std::shared_ptr<Transcript> transcript, TranscriptList* list, const ReviewEnvironment& environment)
        : QWidget(list), transcript_(std::move(transcript)), list_(list) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* time = new QxLabel(formatDate(transcript_->startTime(), DateParts::timeOnly, environment.dates),
                                 QxFont::mono, QxColor::textTertiary, this);
        // 55 points, or what the locale's longest time needs in the mono font.
        time->setFixedWidth(std::max(55, time->fontMetrics().horizontalAdvance(QStringLiteral("88:88\u202fPM")) + 2));
        time->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(time, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        speakerButton_ = new PlainTextButton(QString(), QxFont::caption, QxColor::accent, this);
        speakerButton_->setBold(true);
        speakerButton_->setElidesText(true);
        speakerButton_->setToolTip(QStringLiteral("Click to tag speaker"));
        column->addWidget(speakerButton_, 0, Qt::AlignLeft);
        chip_ = new PlainTextButton(QString(), QxFont::caption, QxColor::accent, this);
        chip_->setChip(true);
        chip_->setElidesText(true);
        column->addWidget(chip_, 0, Qt::AlignLeft);
        text_ = new QxWrappedLabel(QString(), QxFont::body, QxColor::textPrimary, this);
        column->addWidget(text_);
        row->addLayout(column, 1);
        auto* play = new AudioPlayButton(transcript_, environment.playback, this);
        play->setContentsMargins(0, 4, 0, 0);
        row->addWidget(play, 0, Qt::AlignTop);
        // The row has no Q_OBJECT and so no signals of its own; it emits the list's signal
        // instead.
        connect(speakerButton_, &QAbstractButton::clicked, this, [this] { emit list_->tagRequested(transcript_); });
        connect(chip_, &QAbstractButton::clicked, this, [this] {
            if (suggestion_) list_->confirmSuggestion(transcript_, suggestion_);
        });
        refresh();
    }

    void refresh() {
        const auto speaker = transcript_->speaker();
        speakerButton_->setLabel(speaker ? speaker->name() : transcript_->speakerLabel());
        // Kept in the row so that a click confirms the very speaker whose name the chip shows.
        suggestion_ = list_->suggestedSpeaker(*transcript_);
        chip_->setVisible(suggestion_ != nullptr);
        if (suggestion_) {
            chip_->setLabel(QStringLiteral("sounds like ") + suggestion_->name() + QLatin1Char('?'));
            chip_->setToolTip(plainToolTip(QStringLiteral("Click to confirm as ") + suggestion_->name()));
        }
        text_->setText(transcript_->text());
    }

    const std::shared_ptr<Transcript>& transcript() const { return transcript_; }

private:
    std::shared_ptr<Transcript> transcript_;
    TranscriptList* list_;
    PlainTextButton* speakerButton_;
    PlainTextButton* chip_;
    QxLabel* text_;
    std::shared_ptr<Speaker> suggestion_;
};

TranscriptList::TranscriptList(std::shared_ptr<Meeting> meeting, ReviewEnvironment environment, QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), environment_(std::move(environment)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // The timer only polls. The due time is compared with Clock::shared(), so a refresh comes at
    // the first tick after it, not at the exact moment.
    ticker_.setInterval(50);
    connect(&ticker_, &QTimer::timeout, this, &TranscriptList::tick);
    // hasLoaded_ is still false, so this shows the loading line until loadTranscripts() is called.
    rebuild();
}

void TranscriptList::loadTranscripts() {
    std::vector<std::shared_ptr<Transcript>> transcripts = meeting_->transcripts();
    // The stable sort leaves statements with the same start time in the meeting's order, so they
    // do not change places among themselves.
    std::stable_sort(transcripts.begin(), transcripts.end(),
                     [](const auto& a, const auto& b) { return a->startTime() < b->startTime(); });
    sorted_ = std::move(transcripts);
    QSet<QUuid> suggested;
    for (const auto& transcript : sorted_) {
        if (const auto id = transcript->suggestedSpeakerID()) suggested.insert(*id);
    }
    // The speakers are fetched only when some statement carries a suggestion.
    if (suggested.isEmpty()) {
        suggestedSpeakers_.clear();
    } else {
        const auto speakers = environment_.context->fetch<Speaker>();
        if (!speakers) {
            // The suggestions of the previous load stay in place when the fetch fails, and the
            // statements are still shown.
            emit errorMessage(QStringLiteral("Failed to load speaker suggestion: ") + speakers.error().description());
        } else {
            suggestedSpeakers_.clear();
            for (const auto& speaker : *speakers) {
                if (suggested.contains(speaker->id())) suggestedSpeakers_.insert(speaker->id(), speaker);
            }
        }
    }
    const bool firstLoad = !hasLoaded_;
    hasLoaded_ = true;
    ++loadCount_;
    // An earlier load without statements leaves a status line and no rows; rebuild() is what
    // removes that line.
    if (firstLoad || rows_.empty()) {
        rebuild();
    } else {
        updateRowsInPlace();
    }
}

// The first row whose bottom edge lies below the top of the view, so a row that is partly scrolled
// out counts. With rows 40 high at 0, 48 and 96 and the bar at 50, the first ends at 40 and the
// second at 88, so the second is returned. Null until watchScrolling() has found a scroll area.
TranscriptRow* TranscriptList::firstRowInView() const {
    if (!scroller_ || !scroller_->widget()) return nullptr;
    const int top = scroller_->verticalScrollBar()->value();
    for (TranscriptRow* row : rows_) {
        if (row->mapTo(scroller_->widget(), QPoint(0, row->height())).y() > top) return row;
    }
    return nullptr;
}

void TranscriptList::updateRowsInPlace() {
    // The reader's place: the first row in view stays where it is on screen.
    TranscriptRow* anchor = firstRowInView();
    int anchorOffset = 0;
    // The distance from the top of the view to the row, negative when the row is cut off: a row at
    // 48 with the bar at 50 gives -2.
    if (anchor) anchorOffset = anchor->mapTo(scroller_->widget(), QPoint()).y() - scroller_->verticalScrollBar()->value();

    QHash<QUuid, TranscriptRow*> existing;
    for (TranscriptRow* row : rows_) existing.insert(row->transcript()->id(), row);
    // Rows stay built as far as the last statement that had one (at least one batch).
    std::size_t built = std::min(sorted_.size(), std::size_t(kRowBatch));
    // If the last built statement was the 70th and a new one now sorts before it, it is found at
    // index 70 and built becomes 71. Every statement up to it gets a row, so rows_ has no gaps.
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        if (existing.contains(sorted_[i]->id())) built = std::max(built, i + 1);
    }
    std::vector<TranscriptRow*> next;
    next.reserve(built);
    bool moved = false;
    for (std::size_t i = 0; i < built; ++i) {
        // take() also removes the entry, and yields null for a statement without a row. What is
        // left in the hash afterwards are rows whose statements are gone.
        TranscriptRow* row = existing.take(sorted_[i]->id());
        if (row) {
            row->refresh();
        } else {
            row = new TranscriptRow(sorted_[i], this, environment_);
            moved = true;
        }
        next.push_back(row);
    }
    for (TranscriptRow* gone : std::as_const(existing)) {
        // Both pointers may name this row, so they are dropped before it is deleted.
        if (gone == anchor) anchor = nullptr;
        if (gone == anchor_) anchor_ = nullptr;
        delete gone;
        moved = true;
    }
    if (moved) {
        // Statements keep their order: only new rows go in, at their place.
        for (std::size_t i = 0; i < next.size(); ++i) {
            // A new row has index -1 and is put in its place, which shifts the later ones. With A
            // and B in the column and A, N, B wanted, N goes in at 1, and B is then already at 2.
            // Deleted rows have left the layout by now, so the indices count only the rows that
            // remain.
            if (column_->indexOf(next[i]) == int(i)) continue;
            column_->removeWidget(next[i]);
            column_->insertWidget(int(i), next[i]);
            next[i]->show();
        }
    }
    rows_ = std::move(next);
    // With no statements left, rebuild() puts up the status line, and there is no place to keep.
    if (sorted_.empty()) {
        rebuild();
        return;
    }
    // The anchor outlives this call because the new heights are not laid out yet; each later
    // change of the bar's range calls keepAnchorInPlace() again.
    anchor_ = anchor;
    anchorOffset_ = anchorOffset;
    keepAnchorInPlace();
}

void TranscriptList::keepAnchorInPlace() {
    if (!anchor_ || !scroller_ || !scroller_->widget()) return;
    QScrollBar* bar = scroller_->verticalScrollBar();
    // Solves the stored offset for the bar's value: a row that had offset -2 and now lies at 144
    // needs 146. The clamp below covers content that has become too short for that.
    const int top = anchor_->mapTo(scroller_->widget(), QPoint()).y() - anchorOffset_;
    const int value = std::clamp(top, bar->minimum(), bar->maximum());
    if (bar->value() != value) bar->setValue(value);
}

QWidget* TranscriptList::rowFor(const QUuid& statementID) const {
    for (TranscriptRow* row : rows_) {
        if (row->transcript()->id() == statementID) return row;
    }
    return nullptr;
}

// Gives a speaker only for a statement that has none yet. A suggestion also lapses when its
// speaker was not among those loaded, or when canAssign() refuses it for the statement's audio
// source.
std::shared_ptr<Speaker> TranscriptList::suggestedSpeaker(const Transcript& transcript) const {
    if (transcript.speaker()) return nullptr;
    const auto id = transcript.suggestedSpeakerID();
    if (!id) return nullptr;
    const auto found = suggestedSpeakers_.constFind(*id);
    if (found == suggestedSpeakers_.constEnd() || !*found) return nullptr;
    if (!SpeakerIDService::canAssign(**found, transcript.audioSource() == AudioSource::systemAudio)) return nullptr;
    return *found;
}

void TranscriptList::confirmSuggestion(const std::shared_ptr<Transcript>& transcript,
                                       const std::shared_ptr<Speaker>& speaker) {
    const QString label = transcript->speakerLabel();
    std::vector<float> embedding;
    // Four bytes are one float; anything shorter leaves the embedding empty.
    if (const auto data = transcript->speakerEmbeddingData(); data && data->size() >= 4) {
        // The division drops an incomplete float at the end: 1,026 bytes give 256 floats, and
        // 1,024 bytes are copied. Copying avoids reading floats from bytes that may not be aligned
        // for them.
        embedding.resize(std::size_t(data->size()) / sizeof(float));
        std::memcpy(embedding.data(), data->constData(), embedding.size() * sizeof(float));
    }
    // A message left by an earlier operation must not be read as this tag's outcome.
    environment_.speakers->setErrorMessage(QString());
    environment_.speakers->tagSpeaker(speaker->name(), embedding, transcript->id(), label, std::nullopt);
    const QString message = environment_.speakers->errorMessage();
    emit errorMessage(message.isEmpty() ? std::nullopt : std::optional<QString>(message));
    // This must stay the last step: speaker may be a reference to the row's own suggestion_, which
    // the refresh replaces.
    refreshRows();
}

void TranscriptList::scheduleRefresh() {
    // Each call moves the due time back, so a burst of changes ends in one reload, counted from
    // the last of them.
    refreshDue_ = Clock::shared()->now().addMSecs(qint64(kRefreshDelaySeconds * 1000));
    if (!ticker_.isActive()) ticker_.start();
}

void TranscriptList::cancelRefresh() {
    refreshDue_.reset();
    ticker_.stop();
}

void TranscriptList::tick() {
    if (refreshDue_ && *refreshDue_ <= Clock::shared()->now()) {
        // Cancelled before loading, so that a refresh scheduled during the load is not wiped out.
        cancelRefresh();
        loadTranscripts();
    }
}

// Updates what the present rows show without reading the meeting's list again; new or removed
// statements need loadTranscripts().
void TranscriptList::refreshRows() {
    for (TranscriptRow* row : rows_) row->refresh();
}

// Starts from nothing and leaves exactly one of three contents: the loading line, the line for an
// empty transcript, or the first batch of rows. The anchor goes first because it points to one of
// the rows deleted here.
void TranscriptList::rebuild() {
    anchor_ = nullptr;
    for (TranscriptRow* row : rows_) delete row;
    rows_.clear();
    delete status_;
    status_ = nullptr;
    if (!hasLoaded_) {
        status_ = new QWidget(this);
        auto* line = new QHBoxLayout(status_);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QxSpinner(14, status_));
        line->addWidget(new QxLabel(QStringLiteral("Loading transcript\u2026"), QxFont::body, QxColor::textSecondary, status_));
        line->addStretch();
        column_->addWidget(status_);
        return;
    }
    if (sorted_.empty()) {
        status_ = new QxLabel(QStringLiteral("No transcript segments recorded."), QxFont::body, QxColor::textSecondary, this);
        column_->addWidget(status_);
        return;
    }
    buildMoreRows();
}

void TranscriptList::buildMoreRows() {
    // Continues after the rows already built and stops at the last statement, so a call with
    // nothing left to build does nothing.
    const std::size_t end = std::min(sorted_.size(), rows_.size() + kRowBatch);
    for (std::size_t i = rows_.size(); i < end; ++i) {
        auto* row = new TranscriptRow(sorted_[i], this, environment_);
        column_->addWidget(row);
        rows_.push_back(row);
    }
}

// The search for the scroll area waits until the list is shown, since it may not have its place
// among the page's widgets at construction.
void TranscriptList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScrolling();
}

void TranscriptList::watchScrolling() {
    // The list can be shown many times; connecting again would run each handler more than once.
    if (scroller_) return;
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            scroller_ = area;
            // The page lays the updated rows out later: their new heights move the anchor, which
            // is put back each time; a scroll of the reader's own (wheel, keys, drag) ends it.
            connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { keepAnchorInPlace(); });
            connect(area->widget(), &QObject::destroyed, this, [this] { anchor_ = nullptr; });
            // Setting the bar's value from code does not emit actionTriggered, so
            // keepAnchorInPlace() does not end its own anchor through it.
            connect(area->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { anchor_ = nullptr; });
            connect(area->verticalScrollBar(), &QScrollBar::sliderMoved, this, [this] { anchor_ = nullptr; });
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
                QScrollBar* bar = scroller_->verticalScrollBar();
                // Builds the next batch once the end is within two pages. With a page of 600 and a
                // maximum of 2,000, that begins at 800, so rows are ready before the reader
                // reaches them.
                if (rows_.size() < sorted_.size() && value + 2 * bar->pageStep() >= bar->maximum()) buildMoreRows();
            });
            return;
        }
    }
}

}  // namespace quorix
