#pragma once

#include "model/audio_source.h"
#include "recovery/recovery_transcript_id_store.h"
#include "recovery/recovery_urgent_range_store.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace quorix {

// The audio-recovery service, as far as live transcription needs it today: the urgent ranges
// that transcription hands over and the journal of statements made by recovery transcriptions.
// One process-wide instance on the main thread; its stores live in the data folder.
class AudioRecoveryService {
public:
    // The process-wide instance over AppPaths::dataDirectory().
    static AudioRecoveryService& shared();

    // A service whose two files live in `folder` (tests).
    explicit AudioRecoveryService(const QString& folder);

    // Appends the span of `source` from start to start + sampleCount / 16,000 s to the urgent
    // ranges. Never fails to the caller: a failed write is logged and reported, and the range lost.
    void recordUrgentRange(AudioSource source, const QDateTime& start, qint64 sampleCount);

    RecoveryUrgentRangeStore& urgentRangeStore() { return urgentRangeStore_; }
    RecoveryTranscriptIDStore& transcriptIDStore() { return transcriptIDStore_; }

private:
    RecoveryTranscriptIDStore transcriptIDStore_;
    RecoveryUrgentRangeStore urgentRangeStore_;
};

}  // namespace quorix
