#pragma once

#include "review/review_environment.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quorix {

class Meeting;
class PlainTextButton;
class QxLabel;
class Speaker;
class Transcript;
class TranscriptRow;

// The statements of a meeting in time order: start time, speaker button (opens tagging), a
// "sounds like …?" chip for a voice-print suggestion, the text and a play button. A snapshot that
// loadTranscripts() reads again; scheduleRefresh() reloads 0.25 s after the last call
// (Clock::shared(), tick()). Rows are built in batches as the page scrolls towards them. A reload
// keeps the rows of statements still there (keyed by id, updated where their records changed),
// adds and removes the others, and keeps the first row in view where it was on screen.
class TranscriptList : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRefreshDelaySeconds = 0.25;
    static constexpr int kRowBatch = 60;

    TranscriptList(std::shared_ptr<Meeting> meeting, ReviewEnvironment environment, QWidget* parent = nullptr);

    void loadTranscripts();
    void scheduleRefresh();
    void cancelRefresh();
    // Runs the pending reload when it is due.
    void tick();

    bool hasLoadedTranscripts() const { return hasLoaded_; }
    const std::vector<std::shared_ptr<Transcript>>& sortedTranscripts() const { return sorted_; }
    std::shared_ptr<Speaker> suggestedSpeaker(const Transcript& transcript) const;
    void confirmSuggestion(const std::shared_ptr<Transcript>& transcript, const std::shared_ptr<Speaker>& speaker);
    int loadCount() const { return loadCount_; }
    int builtRowCount() const { return int(rows_.size()); }
    // Re-reads the shown records (names, chips, texts) without reloading the list.
    void refreshRows();
    // The built row of a statement, if any.
    QWidget* rowFor(const QUuid& statementID) const;

signals:
    void tagRequested(std::shared_ptr<Transcript> transcript);
    // The page's error line: a text, or none to clear it.
    void errorMessage(std::optional<QString> message);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void updateRowsInPlace();
    TranscriptRow* firstRowInView() const;
    void keepAnchorInPlace();
    void buildMoreRows();
    void watchScrolling();

    std::shared_ptr<Meeting> meeting_;
    ReviewEnvironment environment_;
    std::vector<std::shared_ptr<Transcript>> sorted_;
    QHash<QUuid, std::shared_ptr<Speaker>> suggestedSpeakers_;
    bool hasLoaded_ = false;
    int loadCount_ = 0;
    std::optional<QDateTime> refreshDue_;
    QTimer ticker_;
    QVBoxLayout* column_ = nullptr;
    QWidget* status_ = nullptr;
    std::vector<TranscriptRow*> rows_;
    QPointer<QScrollArea> scroller_;
    // The row kept where it was on screen across a reload, until the reader scrolls.
    TranscriptRow* anchor_ = nullptr;
    int anchorOffset_ = 0;
};

}  // namespace quorix
