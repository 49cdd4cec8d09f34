#pragma once

#include "engine/diarization/voice_statistics.h"

#include <vector>

namespace quorix {

// Groups stretches of speech by voice, bottom-up: the two most similar groups (cosine of the
// voices of their pooled statistics) merge until no two are at least `threshold` alike, or, when
// `speakerCount` is positive, until that many groups are left. Returns the group of every item,
// numbered from 0 in order of first appearance. Deterministic: ties go to the lower index.
std::vector<int> clusterVoices(const std::vector<VoiceStatistics>& items, float threshold, int speakerCount);

}  // namespace quorix
