#pragma once

#include "support/conversation_generator.h"

#include <string>
#include <vector>

namespace quorix::test {

struct HypothesisTurn {
    std::string speaker;
    double start = 0.0;
    double end = 0.0;
};

// Diarization error rate parts, in seconds of speaker time.
struct DiarizationScore {
    double scored = 0.0;
    double missed = 0.0;
    double falseAlarm = 0.0;
    double confusion = 0.0;
    int hypothesisSpeakers = 0;
    double rate() const { return scored > 0.0 ? (missed + falseAlarm + confusion) / scored : 0.0; }
};

// Standard diarization error rate: missed speech + false alarm + speaker confusion over the reference
// speaker time, with the best one-to-one mapping of hypothesis to reference speakers and `collar`
// seconds around every reference boundary left unscored. Evaluated on a 10 ms grid.
DiarizationScore scoreDiarization(const std::vector<ReferenceTurn>& reference,
                                  const std::vector<HypothesisTurn>& hypothesis, double collar = 0.25);

}  // namespace quorix::test
