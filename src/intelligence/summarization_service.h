#pragma once

#include "intelligence/intelligence_environment.h"
#include "intelligence/provider_client.h"
#include "intelligence/provider_resolution.h"
#include "intelligence/summarization_hooks.h"
#include "intelligence/summary_prompt.h"
#include "model/store_error.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <expected>
#include <memory>
#include <optional>

namespace quorix {

class Meeting;
class ModelContext;
class Speaker;

// The summary input as read from the store: the input, the store's error, or word that the
// meeting is no longer stored.
struct SummaryInputRead {
    std::expected<SummaryInput, StoreError> value;
    bool meetingGone = false;
};

// Turns one recorded meeting into its summary, key decisions, action items and follow-up topics
// through the provider and key the user chose, and stores it in place of any earlier summary.
// Lives on the main thread. Summaries of one meeting never overlap: a request for a meeting
// whose summary is being written waits for it and then runs, so the newest request is stored
// last.
class SummarizationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSummarizing READ isSummarizing NOTIFY isSummarizingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    explicit SummarizationService(IntelligenceEnvironment environment, QObject* parent = nullptr);
    ~SummarizationService() override;

    // The process-wide instance; install() sets it up at start-up.
    static SummarizationService& shared();
    static void install(IntelligenceEnvironment environment);

    // Other subsystems' follow-up work; not owned. Null skips the steps.
    void setHooks(SummarizationHooks* hooks) { hooks_ = hooks; }

    // True while any summary request is being written.
    bool isSummarizing() const { return activeCount_ > 0; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    // The summary card clears the message before it retries.
    void setErrorMessage(const std::optional<QString>& message);

    // Summarises the meeting; true when a new summary was saved. Never throws; every failure
    // leaves its text in errorMessage.
    QCoro::Task<bool> summarize(std::shared_ptr<Meeting> meeting);

    // The active provider id and key, looked up on a worker thread.
    QCoro::Task<ProviderAndKey> resolveProviderAndKey();

    // Stores a result as the meeting's only summary (replacing the earlier one with its items) in
    // one save, with the assignees' speakers read in one fetch. The save runs on the thread pool in
    // a context of its own, so the window's thread never waits for it, unless the main context
    // holds unsaved work: then here, through the main context, which saves that work with it.
    // True when saved; otherwise errorMessage says why.
    QCoro::Task<bool> persistSummary(SummaryResult result, std::shared_ptr<Meeting> meeting, QString providerId);
    // Writes the summary rows of the meeting `meetingID` in `context` (on its own thread) in one
    // save that reads the meeting inside its write transaction; the user's text of a failure.
    static std::expected<void, QString> writeSummary(ModelContext& context, const SummaryResult& result,
                                                     const QUuid& meetingID, const QString& providerId,
                                                     const QString& model, SummarizationHooks* hooks);

    // The meeting with this id in the main context, or null.
    std::shared_ptr<Meeting> fetchMeeting(const QUuid& id) const;
    // The name of the speaker flagged as the user, unless blank.
    std::optional<QString> currentUserSpeakerName() const;
    static std::optional<QString> currentUserSpeakerName(ModelContext& context);
    // For each of `names`, the first speaker whose name equals it exactly (case and spaces
    // included), read in one fetch; a name that matches none is absent. A failed fetch is logged
    // and matches none.
    static QHash<QString, std::shared_ptr<Speaker>> fetchSpeakers(const QStringList& names, ModelContext& context);

    // The values the prompt needs, read from the meeting: the statements by start time, each
    // with its speaker read in the same fetch. On the thread pool through a context of its own
    // when the meeting's context has no unsaved work (the main thread stays free), otherwise
    // here through the meeting's context so the unsaved work is seen.
    QCoro::Task<SummaryInputRead> readSummaryInput(std::shared_ptr<Meeting> meeting) const;
    // The number of the meeting's statements (unsaved ones of its context included).
    static std::expected<qint64, StoreError> countStatements(const Meeting& meeting);
    // The summary input, read here through the meeting's own context.
    static std::expected<SummaryInput, StoreError> summaryInput(const Meeting& meeting,
                                                                const std::optional<QString>& userName);

    const IntelligenceEnvironment& environment() const { return environment_; }

signals:
    void isSummarizingChanged(bool isSummarizing);
    void errorMessageChanged();
    // A summary run of the meeting has ended (queued), whatever its outcome.
    void meetingSummaryEnded(const QUuid& meetingID);

private:
    void beginSummarizing();
    void endSummarizing();
    QString selectedModel(const QString& providerId) const;
    void runFollowUps(const std::shared_ptr<Meeting>& meeting);

    IntelligenceEnvironment environment_;
    ProviderClient client_;
    SummarizationHooks* hooks_ = nullptr;
    int activeCount_ = 0;
    std::optional<QString> errorMessage_;
    QSet<QUuid> running_;
};

}  // namespace quorix
