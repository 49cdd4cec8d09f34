#pragma once

#include <QString>

#include <vector>

namespace quorix {

// One segment of an offline diarization: which cluster spoke, its voice and when, in seconds from
// the first sample of the diarized array. Labels are unique within one diarization and mean
// nothing across two.
struct SpeakerSegment {
    QString speakerId;
    std::vector<float> embedding;  // 256 values
    double startTime = 0;
    double endTime = 0;
    float quality = 0;
    bool operator==(const SpeakerSegment&) const = default;
};

}  // namespace quorix
