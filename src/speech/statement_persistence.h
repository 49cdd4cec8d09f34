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
class Transcript;

// What statement saving tells the pipeline-health monitor.
struct PersistenceHooks {
    std::function<void()> persisted;  // a row was stored
    std::function<void()> failed;     // a row could not be stored
};

// "Speaker" for the microphone, "Remote Speaker" for system audio.
QString liveSpeakerLabel(AudioSource source);

// The meeting the rows of a live chunk belong to: the stamped meeting when it still exists, else
// the meeting current now (if any). Looked up by id, so it needs no write lock even while the
// context holds rows that failed to save.
std::shared_ptr<Meeting> resolveMeeting(ModelContext* context, const std::optional<QUuid>& stampedID,
                                        const std::optional<QUuid>& currentMeetingID);

struct LiveRowsOutcome {
    int saved = 0;
    std::optional<QUuid> firstID;
    // Rows whose save failed: they stay in the context, and the next save that succeeds stores them.
    std::vector<std::shared_ptr<Transcript>> unsaved;
};

// Saves the rows of a live chunk with the source's label and the given meeting, skipping rows that
// are degenerate repetitions; each row is saved (with one retry) on its own, and a failed row does
// not stop the others.
LiveRowsOutcome saveLiveRows(ModelContext* context, const std::vector<SegmentRow>& rows, AudioSource source,
                             const std::shared_ptr<Meeting>& meeting, const PersistenceHooks& hooks);

// Saves the rows of a recovery chunk with the label "Speaker", each named in the recovery journal
// before it is stored, and stops at the first row that cannot be saved (`failed`). That row leaves
// the context: its audio stays uncovered and the pass transcribes it again, so a later save must
// not store it a second time (its journal name without a row is forgotten by the linkage).
RecoveryTranscriptionResult saveRecoveryRows(ModelContext* context, const std::vector<SegmentRow>& rows,
                                             AudioSource source, const std::shared_ptr<Meeting>& meeting,
                                             RecoveryTranscriptIDStore& journal, const PersistenceHooks& hooks);

}  // namespace quorix
