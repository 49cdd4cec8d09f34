#pragma once

#include <QString>

#include <optional>

namespace quorix {

// How far a meeting's post-meeting processing has come. Raw values equal the case names.
enum class MeetingProcessingStatus { recording, processing, ready, refining };

QString rawValue(MeetingProcessingStatus status);
// Exact, case-sensitive match; no value for any other text.
std::optional<MeetingProcessingStatus> meetingProcessingStatusFromRaw(const QString& raw);

}  // namespace quorix
