// The backfill of unidentified statements of SpeakerIDService.
#include "speakers/speaker_id_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <chrono>

namespace quorix {
namespace {

using Selection = std::expected<QList<QUuid>, QString>;

// The ids of up to `limit` statements without speaker but with a voice embedding, in the store's
// order, read through a context of its own on a pool thread. Only ids come back.
QFuture<Selection> selectUnidentified(std::shared_ptr<ModelContainer> store, int limit) {
    // QPromise can only be moved, while the pool stores the job as a copyable function; sharing
    // the promise keeps the lambda copyable and the promise alive until the job ends.
    auto promise = std::make_shared<QPromise<Selection>>();
    QFuture<Selection> future = promise->future();
    QThreadPool::globalInstance()->start([promise, store = std::move(store), limit] {
        promise->start();
        // The lambda is called on the spot, so a failed context, a failed fetch and a good list
        // each come out as exactly one result for the waiting coroutine.
        promise->addResult([&]() -> Selection {
            auto context = store->makeContext();
            if (!context) return std::unexpected(context.error().description());
            using TF = Transcript::Fields;
            FetchDescriptor<Transcript> unidentified(TF::speaker.isAbsent() && !TF::speakerEmbeddingData.isAbsent());
            unidentified.fetchLimit = limit;
            const auto rows = (*context)->fetch(unidentified);
            if (!rows) return std::unexpected(rows.error().description());
            QList<QUuid> ids;
            ids.reserve(static_cast<qsizetype>(rows->size()));
            // The rows belong to this thread's context, which ends with the lambda; ids are plain
            // values the main thread can use to fetch its own objects.
            for (const auto& row : *rows) ids.append(row->id());
            return ids;
        }());
        promise->finish();
    });
    return future;
}

}  // namespace

// Each run gets its own flag object, so cancelling the old run can't touch the new one. The old
// run isn't waited for: it ends at its next look at the flag, and the two may overlap until then.
void SpeakerIDService::startBackfill() {
    if (backfillRun_) backfillRun_->cancelled = true;
    backfillRun_ = std::make_shared<BackfillRun>();
    runBackfill(backfillRun_);  // runs on its own; the next start cancels it
}

// Runs are counted rather than flagged because they can overlap: two quick starts give 2, the
// cancelled one ending gives 1, and isBackfillRunning() stays true until the last has ended. Every
// early return of the awaited task leads back here, so the count also falls after a cancel or an
// error.
QCoro::Task<> SpeakerIDService::runBackfill(std::shared_ptr<BackfillRun> run) {
    QPointer<SpeakerIDService> self(this);
    ++runningBackfills_;
    co_await resolveAllUnidentifiedTranscripts(run);
    // The service may have been destroyed during the wait; its members and signals may be used
    // only while the QPointer still holds.
    if (!self) co_return;
    --runningBackfills_;
    emit backfillFinished();
}

// Every wait is followed by a check of `self` before a member is touched. `run` is taken by value
// so that the flag outlives a newer start that replaces backfillRun_.
QCoro::Task<> SpeakerIDService::resolveAllUnidentifiedTranscripts(std::shared_ptr<BackfillRun> run) {
    QPointer<SpeakerIDService> self(this);
    const std::shared_ptr<ModelContainer> store = container();
    const std::shared_ptr<ModelContext> context = store ? store->mainContext() : nullptr;
    if (!context) co_return;
    loadSpeakerCache();
    // With no speakers nothing could be matched, so the store isn't searched.
    if (speakerCache_.empty()) co_return;

    QFuture<Selection> selecting = selectUnidentified(store, backfillLimit);
    const Selection selection = co_await selecting;
    if (!self) co_return;
    if (!selection) {
        // A cancelled run keeps its failure to itself, as errorMessage is shared with the run that
        // replaced it and with the other operations.
        if (run->cancelled) co_return;
        qCCritical(AppLog::speaker(), "Fetch failed in resolveAllUnidentifiedTranscripts: %s",
                   qUtf8Printable(selection.error()));
        setErrorMessage(QStringLiteral("Failed to load unidentified transcripts: ") + selection.error());
        co_return;
    }

    int attributed = 0;
    // mid() shortens the last block: 120 ids are handled as 50, 50 and 20. The flag is read before
    // each block, so a cancel never leaves a block half decided.
    for (qsizetype start = 0; start < selection->size(); start += backfillBlockSize) {
        if (run->cancelled) co_return;
        const QList<QUuid> block = selection->mid(start, backfillBlockSize);
        // The statements are fetched again through the main context, so the checks below see their
        // present state and not that of the selection.
        const auto rows = context->fetch(FetchDescriptor<Transcript>(Transcript::Fields::id.in(block)));
        if (!rows) {
            const QString description = rows.error().description();
            setErrorMessage(QStringLiteral("Failed to load transcript batch: ") + description);
            qCCritical(AppLog::speaker(), "Backfill batch fetch failed: %s", qUtf8Printable(description));
            co_return;
        }
        bool changed = false;
        for (const auto& transcript : *rows) {
            // Attribution may have given it a speaker since the selection.
            if (transcript->speaker()) continue;
            const auto data = transcript->speakerEmbeddingData();
            if (!data) continue;
            const std::vector<float> values = voiceprint::readFloats(*data);
            if (!voiceprint::isValidVector(values)) continue;
            const SpeakerMatchResult decision =
                decide(values, rawValue(transcript->audioSource()), statementDuration(*transcript));
            if (applyVoiceDecision(*transcript, decision, Clock::shared()->now())) ++attributed;
            // Set for every decision applied, also one that isn't counted as attributed, so
            // whatever it wrote to the statement is saved. Skipped rows alone cause no save.
            changed = true;
        }
        if (changed) {
            // Saving per block keeps the finished blocks when a later one fails or the run is
            // cancelled.
            if (auto saved = context->save(); !saved) {
                const QString description = saved.error().description();
                setErrorMessage(QStringLiteral("Failed to save speaker backfill: ") + description);
                qCCritical(AppLog::speaker(), "Save failed in resolveAllUnidentifiedTranscripts: %s",
                           qUtf8Printable(description));
                co_return;
            }
        }
        // Let the interface and other main-thread work run before the next block.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) co_return;
    }
    // Reached only by a run that went through all its blocks; cancelled and failed runs return
    // earlier without this total.
    if (attributed >= 1) qCInfo(AppLog::speaker(), "Backfilled %d transcript rows", attributed);
}

}  // namespace quorix
