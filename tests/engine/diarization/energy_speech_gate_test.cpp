/*
 * Builds 10 s or 6 s signals of faint noise with 180 Hz tone bursts at known times and checks
 * which sample ranges the gate reports as speech. The generator restarts from a fixed state on
 * each call, so a failure repeats exactly. One test compares region edges with a table, and the
 * other spoils a signal with NaN and expects no region.
 */
#include "engine/diarization/energy_speech_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorix {
namespace {

constexpr int kRate = 16000;

// Quiet noise with tone bursts at the given [start, end) seconds.
std::vector<float> bursts(double seconds, const std::vector<std::pair<double, double>>& spans) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    std::uint32_t state = 12345;
    for (float& value : samples) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits give a value from 0 up to 1, so the noise stays within 0.00025, far
        // under the tone's 0.2.
        value = 0.0005f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    for (const auto& [start, end] : spans) {
        // Spans must end within `seconds`, as samples are indexed unchecked; {2.0, 5.0} fills
        // 32000 to 79999.
        for (auto i = static_cast<std::size_t>(start * kRate); i < static_cast<std::size_t>(end * kRate); ++i) {
            samples[i] += 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 180.0 * static_cast<double>(i) / kRate));
        }
    }
    return samples;
}

struct GateCase {
    const char* name;
    std::vector<std::pair<double, double>> speech;
    std::vector<std::pair<double, double>> expected;  // seconds, compared within 0.1 s
};

TEST(EnergySpeechGate, FindsSpeechRegions) {
    const std::vector<GateCase> cases = {
        {"silence only", {}, {}},
        {"one burst", {{2.0, 5.0}}, {{2.0, 5.0}}},
        {"two bursts apart", {{1.0, 3.0}, {5.0, 8.0}}, {{1.0, 3.0}, {5.0, 8.0}}},
        {"a short pause is bridged", {{1.0, 3.0}, {3.3, 6.0}}, {{1.0, 6.0}}},
        {"a burst shorter than the minimum speech is dropped", {{1.0, 1.6}, {4.0, 7.0}}, {{4.0, 7.0}}},
    };
    const EnergySpeechGate gate(1.0, 0.5);
    for (const auto& c : cases) {
        const auto regions = gate.detect(bursts(10.0, c.speech));
        // Stops before the loop could index past `expected`.
        ASSERT_EQ(regions.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(regions[i].begin) / kRate, c.expected[i].first, 0.1) << c.name;
            EXPECT_NEAR(static_cast<double>(regions[i].end) / kRate, c.expected[i].second, 0.1) << c.name;
        }
    }
}

TEST(EnergySpeechGate, NonFiniteFramesAreNotSpeech) {
    auto samples = bursts(6.0, {{1.0, 4.0}});
    // Any three neighbouring samples now hold a NaN, so no longer frame inside the burst is
    // finite.
    for (std::size_t i = 0; i < samples.size(); i += 3) samples[i] = std::nanf("");
    const EnergySpeechGate gate(1.0, 0.5);
    EXPECT_TRUE(gate.detect(samples).empty());
}

}  // namespace
}  // namespace quorix
