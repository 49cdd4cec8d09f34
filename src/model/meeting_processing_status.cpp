/*
 * Converts processing states to their stored text and back, comparing against rawValue() so that
 * both directions share one spelling.
 */
#include "model/meeting_processing_status.h"

namespace quorix {

QString rawValue(MeetingProcessingStatus status) {
    switch (status) {
    case MeetingProcessingStatus::recording: return QStringLiteral("recording");
    case MeetingProcessingStatus::processing: return QStringLiteral("processing");
    case MeetingProcessingStatus::ready: return QStringLiteral("ready");
    case MeetingProcessingStatus::refining: return QStringLiteral("refining");
    }
    return QStringLiteral("recording");
}

std::optional<MeetingProcessingStatus> meetingProcessingStatusFromRaw(const QString& raw) {
    // A new status must be added to this list too; otherwise it could be written but not parsed,
    // and Meeting::processingStatus() would report it as recording.
    for (auto status : {MeetingProcessingStatus::recording, MeetingProcessingStatus::processing,
                        MeetingProcessingStatus::ready, MeetingProcessingStatus::refining}) {
        if (rawValue(status) == raw) return status;
    }
    return std::nullopt;
}

}  // namespace quorix
