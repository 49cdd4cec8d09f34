#include "engine/diarization/diarization_scoring.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace quorix {
namespace {

std::vector<test::HypothesisTurn> hypothesisOf(const std::vector<DiarizationSegment>& segments) {
    std::vector<test::HypothesisTurn> turns;
    for (const auto& segment : segments) turns.push_back({segment.speakerId, segment.startTime, segment.endTime});
    return turns;
}

// The fixed set of ten conversations of two to four espeak-ng voices: error rate and speaker count.
TEST(DiarizationEvaluation, ConversationsAreDiarizedWithinTheErrorAndCountBounds) {
    const OfflineDiarizer diarizer;
    test::DiarizationScore total;
    int rightCounts = 0;
    const auto recipes = test::evaluationRecipes();
    for (const auto& recipe : recipes) {
        const auto conversation = test::makeConversation(recipe);
        const auto segments = diarizer.diarize(conversation.samples);
        const auto score = test::scoreDiarization(conversation.reference, hypothesisOf(segments));
        total.scored += score.scored;
        total.missed += score.missed;
        total.falseAlarm += score.falseAlarm;
        total.confusion += score.confusion;
        rightCounts += score.hypothesisSpeakers == conversation.speakerCount ? 1 : 0;
        std::printf("%-8s %5.1fs speakers %d/%d  DER %5.1f%% (miss %4.1f%%, false alarm %4.1f%%, confusion %4.1f%%)\n",
                    recipe.name.c_str(), static_cast<double>(conversation.samples.size()) / 16000.0,
                    score.hypothesisSpeakers, conversation.speakerCount, 100.0 * score.rate(),
                    100.0 * score.missed / score.scored, 100.0 * score.falseAlarm / score.scored,
                    100.0 * score.confusion / score.scored);
    }
    std::printf("overall DER %.1f%%, speaker count right in %d of %zu\n", 100.0 * total.rate(), rightCounts, recipes.size());
    EXPECT_LE(total.rate(), 0.15);
    EXPECT_GE(rightCounts, 8);
}

}  // namespace
}  // namespace quorix
