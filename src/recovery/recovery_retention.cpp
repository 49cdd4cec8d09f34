#include "recovery/audio_recovery_service.h"

#include "capture/audio_cleanup_service.h"

#include <cmath>

namespace quorix {

QCoro::Task<std::optional<QSet<QString>>> AudioRecoveryService::segmentsDoneWith() {
    if (!modelContext()) {
        co_return std::nullopt;
    }
    auto scanning = scan();
    const Scan found = co_await scanning;
    // A scan lists no segment when the statements could not be read: then nothing is known to be
    // done with (and with no segment listed there is nothing to remove either).
    if (found.segments.empty()) {
        co_return std::nullopt;
    }
    QSet<QString> done;
    for (const AudioSegmentWindow& segment : found.segments) done.insert(segment.url);
    for (const RecoverySegmentWork& item : found.work) done.remove(item.segment.url);
    // Speech still on its way to a statement may yet be left to recovery (unsaved at quit).
    for (const AudioSegmentWindow& segment : found.segments) {
        const QDateTime end = segment.start.addMSecs(std::llround(segment.duration * 1000.0));
        for (const auto& [source, range] : found.inHand) {
            if (source == segment.source && range.start < end && range.end > segment.start) done.remove(segment.url);
        }
    }
    if (environment_.cleanup) {
        for (const QString& file : environment_.cleanup->protectedFileURLs()) done.remove(file);
    }
    co_return done;
}

}  // namespace quorix
