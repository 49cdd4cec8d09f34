/*
 * Turns the segment rows of a transcribed chunk into Transcript objects and saves them one at a
 * time through a shared helper that retries once. Live and recovery rows differ in what happens on
 * failure: a live row stays in the context for a later save and the loop goes on, while a recovery
 * row is taken out and the loop stops. Each stored or failed row is announced through the caller's
 * hooks.
 */
#include "speech/statement_persistence.h"

#include "core/app_log.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/recovery_transcript_id_store.h"
#include "speech/speech_output_filters.h"

namespace quorix {
namespace {

// A hook may be left unset; calling an empty std::function would throw.
void call(const std::function<void()>& hook) {
    if (hook) hook();
}

// Inserts a made row into the context and saves, retrying a failed save once.
bool storeRow(ModelContext* context, const std::shared_ptr<Transcript>& row, const std::shared_ptr<Meeting>& meeting,
              const PersistenceHooks& hooks) {
    if (context == nullptr) {
        qCCritical(AppLog::transcription()) << "No ModelContext — skipping persistence";
        call(hooks.failed);
        return false;
    }
    // The row enters the context before the first save and is not taken out here when both saves
    // fail, so each caller must decide whether it stays.
    context->insert(row);
    if (meeting) row->setMeeting(meeting);

    auto saved = context->save();
    if (!saved) {
        qCCritical(AppLog::transcription()).noquote()
            << "Transcript save failed — retrying once:" << saved.error().description();
        saved = context->save();
        if (!saved) {
            qCCritical(AppLog::transcription()).noquote()
                << "Failed to save transcript:" << saved.error().description();
            call(hooks.failed);
            return false;
        }
    }
    // Runs once for a stored row, whether the first save or the retry stored it.
    call(hooks.persisted);
    return true;
}

}  // namespace

QString liveSpeakerLabel(AudioSource source) {
    return source == AudioSource::systemAudio ? QStringLiteral("Remote Speaker") : QStringLiteral("Speaker");
}

std::shared_ptr<Meeting> resolveMeeting(ModelContext* context, const std::optional<QUuid>& stampedID,
                                        const std::optional<QUuid>& currentMeetingID) {
    if (context == nullptr) return nullptr;
    if (stampedID) {
        // An id whose meeting no longer exists falls through to the current meeting instead of
        // leaving the rows without one.
        if (auto stamped = context->model<Meeting>(*stampedID)) return stamped;
    }
    return currentMeetingID ? context->model<Meeting>(*currentMeetingID) : nullptr;
}

LiveRowsOutcome saveLiveRows(ModelContext* context, const std::vector<SegmentRow>& rows, AudioSource source,
                             const std::shared_ptr<Meeting>& meeting, const PersistenceHooks& hooks) {
    LiveRowsOutcome outcome;
    for (const SegmentRow& row : rows) {
        // A skipped row appears neither in the saved count nor in the unsaved list, and no hook
        // runs for it.
        if (isDegenerateRepetition(row.text)) continue;
        auto made = Transcript::create(row.text, row.start, row.end, source);
        made->setSpeakerLabel(liveSpeakerLabel(source));
        if (!storeRow(context, made, meeting, hooks)) {
            // Without a context the row was never inserted, so no later save could store it and it
            // is not reported as waiting.
            if (context != nullptr) outcome.unsaved.push_back(std::move(made));
            continue;
        }
        ++outcome.saved;
        // This is the first row that was stored, not the first one given: if row one fails and row
        // two succeeds, it is the id of row two.
        if (!outcome.firstID) outcome.firstID = made->id();
    }
    return outcome;
}

RecoveryTranscriptionResult saveRecoveryRows(ModelContext* context, const std::vector<SegmentRow>& rows,
                                             AudioSource source, const std::shared_ptr<Meeting>& meeting,
                                             RecoveryTranscriptIDStore& journal, const PersistenceHooks& hooks) {
    using Kind = RecoveryTranscriptionResult::Kind;
    // An empty list must return here, because the end of the method reads the first id without
    // checking it.
    if (rows.empty()) return RecoveryTranscriptionResult::of(Kind::empty);
    std::optional<QUuid> first;
    for (const SegmentRow& row : rows) {
        auto made = Transcript::create(row.text, row.start, row.end, source);
        made->setSpeakerLabel(QStringLiteral("Speaker"));
        // The journal names the row before the row is stored: whenever the app is stopped, every
        // stored recovery row is named (the linkage forgets a name whose row never came).
        if (auto journaled = journal.insert(made->id()); !journaled) {
            qCCritical(AppLog::transcription()).noquote()
                << "Recovery transcript ID could not persist:" << journaled.error();
        }
        if (!storeRow(context, made, meeting, hooks)) {
            if (context != nullptr) context->remove(made);
            qCCritical(AppLog::transcription())
                << "Recovery chunk transcript save incomplete — leaving audio uncovered for retry";
            // With three rows and a failure on the second, the first is already stored, the second
            // has left the context and the third is never created.
            return RecoveryTranscriptionResult::of(Kind::failed);
        }
        if (!first) first = made->id();
    }
    // The id is set by now: there was at least one row, and a row that could not be stored has
    // already returned.
    return RecoveryTranscriptionResult::transcribed(*first);
}

}  // namespace quorix
