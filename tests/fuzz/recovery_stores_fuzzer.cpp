// The recovery journals as they are found on disk: the same bytes loaded by each of the four
// stores (poisoned chunks, processed ranges, transcript identifiers, urgent ranges).
#include "fuzz/fuzz_support.h"
#include "fuzz/qt_quiet.h"
#include "recovery/recovery_poisoned_chunk_store.h"
#include "recovery/recovery_processed_range_store.h"
#include "recovery/recovery_transcript_id_store.h"
#include "recovery/recovery_urgent_range_store.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QString path = QString::fromStdString(fuzz::writeScratchFile("journal.json", data, size).string());
    (void)RecoveryPoisonedChunkStore(path).poisonedKeys();
    (void)RecoveryProcessedRangeStore(path).records();
    (void)RecoveryTranscriptIDStore(path);
    (void)RecoveryUrgentRangeStore(path);
    return 0;
}
