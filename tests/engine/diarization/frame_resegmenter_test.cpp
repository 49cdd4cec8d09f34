#include "engine/diarization/frame_resegmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace quorix {
namespace {

constexpr float kActive = -20.0f;
constexpr float kPause = -70.0f;
constexpr float kThreshold = -40.0f;

// A frame of voice `voice` (0 to 8: cepstra around different centres, pitch 200 Hz for voice 1 and
// 120 + 15 * voice Hz for the others), or of a pause (voice -1). The spread comes from a fixed generator, so every run sees the
// same frames.
VoiceFrame frameOf(int voice, std::uint32_t& state) {
    VoiceFrame frame;
    const auto jitter = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    };
    for (std::size_t k = 1; k < kCepstra; ++k) {
        const float centre = voice == 1   ? (k % 2 == 0 ? 0.6f : -0.6f)
                             : voice >= 2 ? (k % static_cast<std::size_t>(voice) == 0 ? 0.8f : -0.3f)
                                          : 0.0f;
        frame.cepstrum[k] = centre + jitter();
    }
    frame.levelDb = voice < 0 ? kPause : kActive;
    frame.logPitch = voice < 0 ? 0.0f : std::log(voice == 1 ? 200.0f : 120.0f + 15.0f * static_cast<float>(voice)) + 0.05f * jitter();
    return frame;
}

struct Run {
    int who;  // voice, or speaker
    std::size_t begin, end;
};

FrameStretch stretchOf(const std::vector<Run>& truth, std::size_t firstFrame) {
    FrameStretch stretch{firstFrame, {}};
    std::uint32_t state = 7;
    for (const auto& run : truth) {
        for (std::size_t f = run.begin; f < run.end; ++f) stretch.frames.push_back(frameOf(run.who, state));
    }
    return stretch;
}

std::vector<Run> runsOf(const SpeakerSpans& result) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < result.spans.size(); ++i) {
        if (!runs.empty() && runs.back().who == result.speaker[i] && runs.back().end == result.spans[i].beginFrame) {
            runs.back().end = result.spans[i].endFrame;
        } else {
            runs.push_back({result.speaker[i], result.spans[i].beginFrame, result.spans[i].endFrame});
        }
    }
    return runs;
}

struct Case {
    const char* name;
    std::vector<Run> truth;    // voices of the frames of one stretch
    std::vector<Run> initial;  // the clustering's spans and speakers
    std::vector<Run> expected; // speakers after the pass (boundaries within kSlack frames)
};
constexpr std::size_t kSlack = 5;

TEST(FrameResegmenter, FramesMoveToTheSpeakerWhoseVoiceTheyCarry) {
    const std::vector<Case> cases = {
        {"a change found late moves to where the voice changes",
         {{0, 0, 300}, {1, 300, 600}},
         {{0, 0, 400}, {1, 400, 600}},
         {{0, 0, 300}, {1, 300, 600}}},
        {"a span holding two voices splits",
         {{0, 0, 300}, {1, 300, 500}, {0, 500, 800}, {1, 800, 1000}},
         {{0, 0, 300}, {1, 300, 500}, {0, 500, 1000}},
         {{0, 0, 300}, {1, 300, 500}, {0, 500, 800}, {1, 800, 1000}}},
        {"a speaker too small for a model of its own gives its frames away",
         {{0, 0, 400}, {1, 400, 800}},
         {{0, 0, 200}, {2, 200, 260}, {0, 260, 400}, {1, 400, 800}},
         {{0, 0, 400}, {1, 400, 800}}},
        {"a pause does not make the voice change",
         {{0, 0, 300}, {-1, 300, 400}, {0, 400, 600}, {1, 600, 900}},
         {{0, 0, 600}, {1, 600, 900}},
         {{0, 0, 600}, {1, 600, 900}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t first = 1000;  // the stretch starts 10 s into the recording
        const std::vector<FrameStretch> stretches = {stretchOf(c.truth, first)};
        std::vector<VoiceSpan> spans;
        std::vector<int> speaker;
        for (const auto& run : c.initial) {
            spans.push_back({first + run.begin, first + run.end, {}});
            speaker.push_back(run.who);
        }
        const auto result = resegmentFrames(stretches, spans, speaker, kThreshold, 200.0f, 2);
        ASSERT_EQ(result.spans.size(), result.speaker.size());
        const auto runs = runsOf(result);
        ASSERT_EQ(runs.size(), c.expected.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].who, c.expected[i].who) << "run " << i;
            EXPECT_NEAR(static_cast<double>(runs[i].begin), static_cast<double>(first + c.expected[i].begin), kSlack) << "run " << i;
            EXPECT_NEAR(static_cast<double>(runs[i].end), static_cast<double>(first + c.expected[i].end), kSlack) << "run " << i;
        }
        // A span's statistics hold its active frames only.
        for (const auto& span : result.spans) EXPECT_LE(static_cast<std::size_t>(span.statistics.frames()), span.endFrame - span.beginFrame);
    }
}

// Five voices over four stretches, and a sixth speaker too small for a model: every frame reaches
// its voice, and the stretches, decoded side by side, give the same spans on any number of threads.
TEST(FrameResegmenter, ManySpeakersOverManyStretchesDecodeAlikeOnAnyNumberOfThreads) {
    const std::vector<std::vector<quorix::Run>> truth = {
        {{0, 0, 300}, {2, 300, 600}, {3, 600, 900}},
        {{4, 0, 400}, {1, 400, 700}},
        {{3, 0, 300}, {-1, 300, 350}, {0, 350, 700}, {2, 700, 1000}},
        {{1, 0, 300}, {4, 300, 600}},
    };
    // The clustering's spans: changes found late, and 60 frames given to a speaker of their own.
    const std::vector<std::vector<quorix::Run>> initial = {
        {{0, 0, 350}, {2, 350, 640}, {3, 640, 900}},
        {{4, 0, 340}, {5, 340, 400}, {1, 400, 700}},
        {{3, 0, 300}, {0, 300, 760}, {2, 760, 1000}},
        {{1, 0, 260}, {4, 260, 600}},
    };
    std::vector<FrameStretch> stretches;
    std::vector<VoiceSpan> spans;
    std::vector<int> speaker;
    std::vector<quorix::Run> expected;
    for (std::size_t s = 0; s < truth.size(); ++s) {
        const std::size_t first = 2000 * s;
        stretches.push_back(stretchOf(truth[s], first));
        for (const auto& run : initial[s]) {
            spans.push_back({first + run.begin, first + run.end, {}});
            speaker.push_back(run.who);
        }
        for (const auto& run : truth[s]) {
            if (run.who < 0) continue;
            expected.push_back({run.who, first + run.begin, first + run.end});
        }
    }
    // The pause inside the third stretch goes with its neighbour: the truth's runs around it join.
    expected[6].begin = 2 * 2000 + 300;
    const auto one = resegmentFrames(stretches, spans, speaker, kThreshold, 200.0f, 2, {}, 1);
    const auto runs = runsOf(one);
    ASSERT_EQ(runs.size(), expected.size());
    // Speakers are numbered by first appearance: voices 0, 2, 3, 4, 1 become 0, 1, 2, 3, 4.
    const std::vector<int> number = {0, 4, 1, 2, 3};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].who, number[static_cast<std::size_t>(expected[i].who)]) << "run " << i;
        EXPECT_NEAR(static_cast<double>(runs[i].begin), static_cast<double>(expected[i].begin), kSlack) << "run " << i;
        EXPECT_NEAR(static_cast<double>(runs[i].end), static_cast<double>(expected[i].end), kSlack) << "run " << i;
    }
    for (const int threads : {2, 3, 8}) {
        const auto many = resegmentFrames(stretches, spans, speaker, kThreshold, 200.0f, 2, {}, threads);
        EXPECT_EQ(many.speaker, one.speaker) << threads << " threads";
        ASSERT_EQ(many.spans.size(), one.spans.size()) << threads << " threads";
        for (std::size_t i = 0; i < one.spans.size(); ++i) {
            EXPECT_EQ(many.spans[i].beginFrame, one.spans[i].beginFrame);
            EXPECT_EQ(many.spans[i].endFrame, one.spans[i].endFrame);
        }
    }
}

// The speakers' models are packed four to a vector; every count fills the last pack differently
// (one to four models of four), and each must keep the speakers where the clustering put them.
TEST(FrameResegmenter, EveryCountOfSpeakersFillsItsPacksAndKeepsItsVoices) {
    for (int voices = 2; voices <= 9; ++voices) {
        SCOPED_TRACE(testing::Message() << voices << " speakers");
        std::vector<quorix::Run> truth;
        for (int voice = 0; voice < voices; ++voice) {
            truth.push_back({voice, static_cast<std::size_t>(voice) * 200, static_cast<std::size_t>(voice + 1) * 200});
        }
        std::vector<VoiceSpan> spans;
        std::vector<int> speaker;
        for (const auto& run : truth) {
            spans.push_back({run.begin, run.end, {}});
            speaker.push_back(run.who);
        }
        const auto result = resegmentFrames({stretchOf(truth, 0)}, spans, speaker, kThreshold, 200.0f, 2);
        const auto runs = runsOf(result);
        ASSERT_EQ(runs.size(), truth.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].who, truth[i].who) << "run " << i;
            EXPECT_NEAR(static_cast<double>(runs[i].begin), static_cast<double>(truth[i].begin), kSlack) << "run " << i;
            EXPECT_NEAR(static_cast<double>(runs[i].end), static_cast<double>(truth[i].end), kSlack) << "run " << i;
        }
    }
}

TEST(FrameResegmenter, OneSpeakerLeavesTheSpansAsTheyAre) {
    const std::vector<FrameStretch> stretches = {stretchOf({{0, 0, 300}, {1, 300, 600}}, 0)};
    const std::vector<VoiceSpan> spans = {{0, 250, {}}, {250, 600, {}}};
    const auto result = resegmentFrames(stretches, spans, {0, 0}, kThreshold, 200.0f, 2);
    ASSERT_EQ(result.spans.size(), 2u);
    EXPECT_EQ(result.spans[0].endFrame, 250u);
    EXPECT_EQ(result.speaker, (std::vector<int>{0, 0}));
}

// Stopped, the pass hands the clustering's spans back: the change found late stays where it was.
TEST(FrameResegmenter, AStopLeavesTheSpansAsTheyAre) {
    const std::vector<FrameStretch> stretches = {stretchOf({{0, 0, 300}, {1, 300, 600}}, 0)};
    const std::vector<VoiceSpan> spans = {{0, 400, {}}, {400, 600, {}}};
    std::stop_source source;
    source.request_stop();
    const auto result = resegmentFrames(stretches, spans, {0, 1}, kThreshold, 200.0f, 2, source.get_token());
    ASSERT_EQ(result.spans.size(), 2u);
    EXPECT_EQ(result.spans[0].endFrame, 400u);
    EXPECT_EQ(result.speaker, (std::vector<int>{0, 1}));
}

TEST(FrameResegmenter, GroupsOfOneVoiceJoinAndOtherVoicesStayApart) {
    // Voice 0 as speakers 0 and 2, voice 1 as speaker 1, and 50 frames of voice 1 as speaker 3.
    // (Models from fewer frames gain more by chance: about a tenth of a nat at 1000 frames each.)
    const std::vector<FrameStretch> stretches = {stretchOf({{0, 0, 2000}, {1, 2000, 4000}, {0, 4000, 6000}, {1, 6000, 6050}}, 0)};
    const SpeakerSpans before{{{0, 2000, {}}, {2000, 4000, {}}, {4000, 6000, {}}, {6000, 6050, {}}}, {0, 1, 2, 3}};
    struct Limit {
        double maxGain;
        std::vector<int> expected;
    };
    const std::vector<Limit> limits = {
        {0.5, {0, 1, 0, 2}},   // one voice joins; the speaker without a model stays apart
        {0.02, {0, 1, 2, 3}},  // under what two models of one voice gain by chance: nothing joins
        {50.0, {0, 0, 0, 1}},  // any two voices join
    };
    for (const auto& limit : limits) {
        auto result = before;
        EXPECT_EQ(joinSameVoices(stretches, result, kThreshold, limit.maxGain), limit.expected != before.speaker) << limit.maxGain;
        EXPECT_EQ(result.speaker, limit.expected) << limit.maxGain;
    }
}

}  // namespace
}  // namespace quorix
