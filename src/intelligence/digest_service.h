#pragma once

#include "intelligence/digest_prompt.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/provider_client.h"
#include "intelligence/summarization_hooks.h"
#include "model/digest_kind.h"
#include "model/store_error.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class Digest;
class Meeting;
class ModelContainer;
class ModelContext;

// Which meetings start in a range [start, end) and which of them may feed a digest.
struct DigestRangeSnapshot {
    bool hasMeetings = false;
    QList<QUuid> eligibleIDs;  // by ascending start time
};

// The outcome of a range snapshot: the snapshot or the store's error text; `cancelled` when the
// caller gave up on it (the error text is then "Cancelled").
struct RangeSnapshotOutcome {
    std::expected<DigestRangeSnapshot, QString> value;
    bool cancelled = false;
};

// Set by a caller (the digests page reloading) to stop a range snapshot it no longer needs.
using CancellationFlag = std::shared_ptr<std::atomic_bool>;

// Condenses the summaries of one day or week into one stored Digest, on demand. One generation
// runs at a time; the provider's answer is only saved when the range's meetings did not change
// while it was written, and it replaces the earlier digest of the same range.
class DigestService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY isGeneratingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    explicit DigestService(IntelligenceEnvironment environment, QObject* parent = nullptr);

    static DigestService& shared();
    static void install(IntelligenceEnvironment environment);

    // Transcription's content checks for "Recovered session" meetings; not owned. Without them
    // such a meeting only needs statements.
    void setContentChecks(const TranscriptContentChecks* checks) { checks_ = checks; }

    bool isGenerating() const { return isGenerating_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    void setErrorMessage(const std::optional<QString>& message);

    // Generates and stores the digest of [start, end); null when refused or failed (the reason
    // is in errorMessage, except for a call made while another generation runs).
    QCoro::Task<std::shared_ptr<Digest>> generate(DigestKind kind, QDateTime start, QDateTime end,
                                                  std::shared_ptr<ModelContext> context);

    // Reads the range in a context of its own on a worker thread; only ids come back.
    QCoro::Task<RangeSnapshotOutcome> rangeSnapshot(QDateTime start, QDateTime end, CancellationFlag cancel = {}) const;
    // The same, on the calling thread with the given context (the worker's body).
    static std::expected<DigestRangeSnapshot, QString> snapshotRange(ModelContext& context, const QDateTime& start,
                                                                     const QDateTime& end,
                                                                     const TranscriptContentChecks* checks);

    static std::shared_ptr<Digest> cachedDigest(const QDateTime& start, const QDateTime& end, ModelContext& context);
    static bool isStale(const Digest& digest, const std::vector<std::shared_ptr<Meeting>>& meetings);
    // Whether the meeting goes into a digest; a store error while reading its summary or
    // statements is returned, never taken for "not eligible".
    static std::expected<bool, StoreError> isEligibleForDigest(const Meeting& meeting,
                                                               const TranscriptContentChecks* checks);
    static std::expected<std::vector<std::shared_ptr<Meeting>>, StoreError> eligibleMeetings(
        const std::vector<std::shared_ptr<Meeting>>& meetings, const TranscriptContentChecks* checks);
    static MeetingSnapshot makeMeetingSnapshot(const Meeting& meeting);

    std::shared_ptr<Digest> persistDigest(const DigestResult& result, const QDateTime& start, const QDateTime& end,
                                          DigestKind kind, const QList<QUuid>& meetingIDs, const QString& provider,
                                          const QString& model, ModelContext& context);

signals:
    void isGeneratingChanged(bool isGenerating);
    void errorMessageChanged();

private:
    std::shared_ptr<Digest> fail(const QString& message);
    QString selectedModel(const QString& providerId) const;
    std::optional<QString> currentUserName(ModelContext& context) const;

    IntelligenceEnvironment environment_;
    ProviderClient client_;
    const TranscriptContentChecks* checks_ = nullptr;
    bool isGenerating_ = false;
    std::optional<QString> errorMessage_;
};

}  // namespace quorix
