#pragma once

#include "model/audio_source.h"
#include "recovery/recovery_transcription_result.h"
#include "speech/segment_rows.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class Meeting;
class ModelContext;
class RecoveryTranscriptIDStore;

// What statement saving tells the pipeline-health monitor.
struct PersistenceHooks {
    std::function<void()> persisted;  // a row was stored
    std::function<void()> failed;     // a row could not be stored
};

// "Speaker" for the microphone, "Remote Speaker" for system audio.
QString liveSpeakerLabel(AudioSource source);

// Inserts one Transcript row into the context and saves, retrying a failed save once. Returns the
// row's identifier, or nothing when there is no context or both saves failed (the row then stays
// in the context, so a later save of the context may still store it).
std::optional<QUuid> saveTranscript(ModelContext* context, const QString& text, const QDateTime& start,
                                    const QDateTime& end, AudioSource source, const QString& speakerLabel,
                                    const std::shared_ptr<Meeting>& meeting, const PersistenceHooks& hooks);

// The meeting the rows of a live chunk belong to: the stamped meeting when it still exists, else
// the meeting current now (if any).
std::shared_ptr<Meeting> resolveMeeting(ModelContext* context, const std::optional<QUuid>& stampedID,
                                        const std::optional<QUuid>& currentMeetingID);

struct LiveRowsOutcome {
    int saved = 0;
    std::optional<QUuid> firstID;
};

// Saves the rows of a live chunk with the source's label and the given meeting, skipping rows that
// are degenerate repetitions; a failed row does not stop the others.
LiveRowsOutcome saveLiveRows(ModelContext* context, const std::vector<SegmentRow>& rows, AudioSource source,
                             const std::shared_ptr<Meeting>& meeting, const PersistenceHooks& hooks);

// Saves the rows of a recovery chunk with the label "Speaker", each named in the recovery journal
// before it is stored, and stops at the first row that cannot be saved (`failed`; that row stays
// named, as it stays in the context and a later save may still store it).
RecoveryTranscriptionResult saveRecoveryRows(ModelContext* context, const std::vector<SegmentRow>& rows,
                                             AudioSource source, const std::shared_ptr<Meeting>& meeting,
                                             RecoveryTranscriptIDStore& journal, const PersistenceHooks& hooks);

}  // namespace quorix
