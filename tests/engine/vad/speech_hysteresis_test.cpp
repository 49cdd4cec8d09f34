/*
 * Feeds sequences of speech probabilities through the detector one step at a time and compares the
 * events that come out with an expected list. The caller keeps the running sample position and
 * passes it in with each probability, so expected positions are step index times 512. A second
 * test checks the option defaults and that unusable values produce a message.
 */
#include "engine/vad/speech_hysteresis.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix {
namespace {

// Expected positions are the sample where a step begins, so step 2 is 1024.
struct HysteresisCase {
    const char* what;
    std::vector<float> probabilities;  // one per 512-sample step
    int minSilenceMs;
    std::vector<VadEvent> expected;
};

constexpr auto kStart = VadEventKind::SpeechStart;
constexpr auto kEnd = VadEventKind::SpeechEnd;

TEST(SpeechHysteresis, TurnsStepProbabilitiesIntoEvents) {
    // Threshold 0.85, negative threshold 0.70; 100 ms of silence is 1600 samples, reached after four
    // 512-sample steps counted from the first silent one.
    const HysteresisCase cases[] = {
        {"silence stays silent", {0.1f, 0.5f, 0.84f, 0.0f}, 100, {}},
        {"speech starts at the first step reaching the threshold", {0.1f, 0.85f, 0.9f}, 100, {{kStart, 512}}},
        {"just under the threshold is not speech", {0.8499f, 0.8499f}, 100, {}},
        {"between the thresholds keeps speaking", {0.9f, 0.75f, 0.70f, 0.71f, 0.72f, 0.7f}, 100, {{kStart, 0}}},
        {"three silent steps are not enough", {0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f}, 100, {{kStart, 0}}},
        {"four silent steps end speech where the silence began",
         {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         100,
         {{kStart, 0}, {kEnd, 1024}}},
        {"a step back over the threshold restarts the silence count",
         {0.9f, 0.1f, 0.1f, 0.1f, 0.86f, 0.1f, 0.1f, 0.1f, 0.1f},
         100,
         {{kStart, 0}, {kEnd, 2560}}},
        {"steps between the thresholds let an open silence grow",
         {0.9f, 0.1f, 0.8f, 0.8f, 0.8f},
         100,
         {{kStart, 0}, {kEnd, 512}}},
        {"without a minimum silence the first silent step ends speech",
         {0.9f, 0.5f, 0.9f},
         0,
         {{kStart, 0}, {kEnd, 512}, {kStart, 1024}}},
        {"a longer minimum silence waits longer", {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 200, {{kStart, 0}}},
    };
    for (const HysteresisCase& c : cases) {
        SCOPED_TRACE(c.what);
        VadOptions options = VadOptions::defaults();
        options.minSilenceMs = c.minSilenceMs;
        // A fresh detector for each row, since it carries the speaking state and the open silence
        // from one update to the next.
        SpeechHysteresis hysteresis;
        std::vector<VadEvent> events;
        std::int64_t position = 0;
        for (float p : c.probabilities) {
            // An event can lie behind the current step: in the row with four silent steps the end
            // comes out at position 2560 but carries 1024, where the silence began.
            if (auto event = hysteresis.update(p, position, 512, options)) {
                events.push_back(*event);
            }
            position += 512;
        }
        // Comparing whole lists also catches surplus events.
        EXPECT_EQ(events, c.expected);
    }
}

TEST(VadOptions, DefaultsAreUsableAndBadValuesAreNamed) {
    EXPECT_EQ(VadOptions::defaults().validationError(), "");
    EXPECT_FLOAT_EQ(VadOptions::defaults().threshold, 0.85f);
    struct Case {
        float threshold;
        float negative;
        int minSilenceMs;
    };
    // In order: threshold at 0, threshold at 1, negative threshold above the threshold, negative
    // threshold at 0, and a silence below zero.
    for (const Case c : {Case{0.0f, 0.0f, 100}, Case{1.0f, 0.7f, 100}, Case{0.5f, 0.6f, 100}, Case{0.85f, 0.0f, 100},
                         Case{0.85f, 0.7f, -1}}) {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.negative << " " << c.minSilenceMs);
        const VadOptions options{c.threshold, c.negative, c.minSilenceMs};
        EXPECT_NE(options.validationError(), "");
    }
}

}  // namespace
}  // namespace quorix
