#pragma once

#include "model/store_error.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <vector>

namespace quorix {

class Meeting;
class MeetingSummary;
class ModelContext;

// Folds fragments of one conversation into one meeting (same calendar event, or the same
// non-generic title within 15 minutes), and owns the operations that merge meetings and delete a
// meeting or a summary together with everything that hangs on it. One process-wide instance
// (shared()), main thread only; every operation works in the context it is given.
class MeetingConsolidationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime lastRunDate READ lastRunDate NOTIFY lastRunDateChanged)
    Q_PROPERTY(int lastRunMergeCount READ lastRunMergeCount NOTIFY lastRunMergeCountChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // Meetings of one calendar event more than this far apart (start to start) stay apart.
    static constexpr qint64 calendarSplitSeconds = 21'600;
    // A same-title fragment joins when it starts this long after the previous one ended, or less.
    static constexpr qint64 sameTitleGapSeconds = 900;

    explicit MeetingConsolidationService(QObject* parent = nullptr);

    // The process-wide instance, created on first use.
    static MeetingConsolidationService* shared();

    // Invalid until a run got past its fetch.
    QDateTime lastRunDate() const { return lastRunDate_; }
    int lastRunMergeCount() const { return lastRunMergeCount_; }
    // "Consolidation fetch failed: …" after a failed fetch; no later run clears it.
    QString errorMessage() const { return errorMessage_; }

    // Merges the fragments among the finished meetings that started in [from, to) and has each
    // surviving target summarised again (in tasks of their own, after the call). Returns the
    // number of meetings absorbed; 0 when nothing merged or the fetch failed.
    int consolidate(const QDateTime& from, const QDateTime& to, const std::shared_ptr<ModelContext>& context);

    // Folds `sources` (in order) into `target`: statements move, the span widens, attendees are
    // appended, links and contradictions are re-keyed, summaries of all of them are deleted and
    // the sources are deleted. Saves once; returns the target, or null when the save failed.
    std::shared_ptr<Meeting> merge(const std::shared_ptr<Meeting>& target,
                                   const std::vector<std::shared_ptr<Meeting>>& sources,
                                   const std::shared_ptr<ModelContext>& context);
    // Moves the external links and contradictions of `source` to `target`. Failures are logged
    // and reported, never returned.
    void rekeyLinks(const std::shared_ptr<Meeting>& source, const std::shared_ptr<Meeting>& target,
                    const std::shared_ptr<ModelContext>& context);
    // Deletes a summary, its action items and their external links. Does not save. A failed
    // fetch is returned before anything is deleted.
    std::expected<void, StoreError> deleteSummaryCascade(const std::shared_ptr<MeetingSummary>& summary,
                                                         const std::shared_ptr<ModelContext>& context);
    // Deletes a meeting, its summary cascade, its statements, the links and contradictions that
    // name it, and saves. After the save, the voice snippet files of the deleted statements are
    // removed through the bound snippet remover, except those a remaining statement still names.
    std::expected<void, StoreError> deleteMeetingCascade(const std::shared_ptr<Meeting>& meeting,
                                                         const std::shared_ptr<ModelContext>& context);

signals:
    void lastRunDateChanged();
    void lastRunMergeCountChanged();
    void errorMessageChanged();

private:
    std::expected<void, StoreError> deleteExternalLinks(const QSet<QUuid>& sourceIDs,
                                                        const std::shared_ptr<ModelContext>& context);
    // Summary deletion inside a merge: the cascade, or without it the items and the summary alone.
    void deleteSummaryForMerge(const std::shared_ptr<MeetingSummary>& summary,
                               const std::shared_ptr<ModelContext>& context);

    QDateTime lastRunDate_;
    int lastRunMergeCount_ = 0;
    QString errorMessage_;
};

}  // namespace quorix
