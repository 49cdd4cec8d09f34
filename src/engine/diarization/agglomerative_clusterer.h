#pragma once

#include "engine/diarization/voice_statistics.h"

#include <vector>

namespace quorix {

// The squared distance (scaled descriptors) between stretches of one voice typical for these items
// (in time order): the median over the items of the distance to the nearest other item among the
// 50 on either side, so the value means the same in a recording of two hours as in one of ten
// minutes, and material heard again later does not pass for one voice's variation. Distances,
// unlike cosines, do not change when every voice of a recording shifts alike (another microphone,
// another family of voices), and the median adapts to how much speech of one voice varies in this
// recording.
float withinVoiceDistance(const std::vector<VoiceStatistics>& items);

// Groups stretches of speech by voice, bottom-up: the two closest groups (squared distance of the
// scaled descriptors of their pooled statistics) merge while they are at most `maxDistance` apart,
// or, when `speakerCount` is positive, until that many groups are left. Returns the group of every
// item, numbered from 0 in order of first appearance. Deterministic: ties go to the lower index.
std::vector<int> clusterVoices(const std::vector<VoiceStatistics>& items, float maxDistance, int speakerCount);

}  // namespace quorix
