#include "engine/diarization/offline_diarizer.h"

#include "engine/diarization/diarization_scoring.h"
#include "engine/diarization/energy_speech_gate.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

namespace quorix {
namespace {

void expectWellFormed(const std::vector<DiarizationSegment>& segments, std::size_t sampleCount) {
    double previousEnd = 0.0;
    for (const auto& segment : segments) {
        EXPECT_FALSE(segment.speakerId.empty());
        EXPECT_GE(segment.startTime, previousEnd - 1e-9);
        EXPECT_LT(segment.startTime, segment.endTime);
        EXPECT_LE(segment.endTime, static_cast<double>(sampleCount) / 16000.0 + 1e-9);
        EXPECT_GE(segment.quality, 0.0f);
        EXPECT_LE(segment.quality, 1.0f);
        ASSERT_EQ(segment.embedding.size(), kEmbeddingSize);
        double norm = 0.0;
        for (float value : segment.embedding) {
            ASSERT_TRUE(std::isfinite(value));
            norm += static_cast<double>(value) * value;
        }
        EXPECT_NEAR(norm, 1.0, 1e-4);
        previousEnd = segment.endTime;
    }
}

const test::Conversation& threeVoices() {
    static const test::Conversation conversation = test::makeConversation(test::evaluationRecipes()[3]);
    return conversation;
}

// Four voices, ten minutes.
const test::Conversation& tenMinutes() {
    static const test::Conversation conversation = [] {
        auto c = test::makeConversation(test::longConversationRecipe(600.0));
        c.samples.resize(600 * 16000, 0.0f);
        std::erase_if(c.reference, [](const test::ReferenceTurn& turn) { return turn.start >= 600.0; });
        for (auto& turn : c.reference) turn.end = std::min(turn.end, 600.0);
        return c;
    }();
    return conversation;
}

struct BadInput {
    const char* name;
    std::vector<float> samples;
};

// Two results that must be the same to the last bit.
void expectSameSegments(const std::vector<DiarizationSegment>& a, const std::vector<DiarizationSegment>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].speakerId, b[i].speakerId) << i;
        EXPECT_EQ(a[i].startTime, b[i].startTime) << i;
        EXPECT_EQ(a[i].endTime, b[i].endTime) << i;
        EXPECT_EQ(a[i].embedding, b[i].embedding) << i;
        EXPECT_EQ(a[i].quality, b[i].quality) << i;
    }
}

TEST(OfflineDiarizer, InputWithoutSpeechGivesNoSegments) {
    const std::vector<BadInput> cases = {
        {"empty", {}},
        {"one sample", {0.5f}},
        {"all zero", std::vector<float>(5 * 16000, 0.0f)},
        {"all NaN", std::vector<float>(5 * 16000, std::numeric_limits<float>::quiet_NaN())},
        {"minus infinity", std::vector<float>(5 * 16000, -std::numeric_limits<float>::infinity())},
        {"ten minutes of silence", std::vector<float>(600 * 16000, 0.0f)},
    };
    const OfflineDiarizer diarizer;
    for (const auto& input : cases) EXPECT_TRUE(diarizer.diarize(input.samples).empty()) << input.name;
}

TEST(OfflineDiarizer, DamagedSamplesInsideSpeechStillGiveValidSegments) {
    auto samples = threeVoices().samples;
    for (std::size_t i = 0; i < samples.size(); i += 1009) samples[i] = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 500; i < samples.size(); i += 7919) samples[i] = std::numeric_limits<float>::infinity();
    const auto segments = OfflineDiarizer().diarize(samples);
    EXPECT_FALSE(segments.empty());
    expectWellFormed(segments, samples.size());
}

TEST(OfflineDiarizer, ResultDoesNotDependOnTheThreadCount) {
    const auto& samples = threeVoices().samples;
    DiarizationConfig one;
    one.threads = 1;
    DiarizationConfig many;
    many.threads = 7;
    const auto a = OfflineDiarizer(one).diarize(samples);
    const auto b = OfflineDiarizer(many).diarize(samples);
    expectSameSegments(a, b);
    expectWellFormed(a, samples.size());
}

TEST(OfflineDiarizer, SpeakerLabelsFollowFirstAppearanceAndHonourAFixedCount) {
    const auto& samples = threeVoices().samples;
    for (int count : {1, 2, 3}) {
        DiarizationConfig config;
        config.speakerCount = count;
        const auto segments = OfflineDiarizer(config).diarize(samples);
        std::vector<std::string> order;
        for (const auto& segment : segments) {
            if (std::find(order.begin(), order.end(), segment.speakerId) == order.end()) order.push_back(segment.speakerId);
        }
        ASSERT_EQ(static_cast<int>(order.size()), count);
        for (int i = 0; i < count; ++i) {
            // Compared without building "S" + std::string: that makes g++ 12 at -O3 warn falsely.
            const std::string& id = order[static_cast<std::size_t>(i)];
            EXPECT_EQ(id.substr(0, 1), "S");
            EXPECT_EQ(id.substr(1), std::to_string(i + 1));
        }
    }
}

// The enrolment embedding of a voice lands next to that voice's cluster in the same space, so the
// voice library can compare the two by cosine.
TEST(OfflineDiarizer, EnrolmentEmbeddingsMatchTheirOwnCluster) {
    const auto& conversation = threeVoices();
    const auto segments = OfflineDiarizer().diarize(conversation.samples);
    // The cluster of each reference voice: the label it overlaps most.
    std::map<std::string, std::vector<double>> centroid;
    std::map<int, std::map<std::string, double>> overlap;
    for (const auto& segment : segments) {
        auto& sum = centroid[segment.speakerId];
        sum.resize(kEmbeddingSize, 0.0);
        for (std::size_t i = 0; i < kEmbeddingSize; ++i) sum[i] += segment.embedding[i] * (segment.endTime - segment.startTime);
        for (const auto& turn : conversation.reference) {
            const double shared = std::min(turn.end, segment.endTime) - std::max(turn.start, segment.startTime);
            if (shared > 0) overlap[turn.speaker][segment.speakerId] += shared;
        }
    }
    const auto recipe = test::evaluationRecipes()[3];
    const VoiceEmbedder embedder;
    for (int speaker = 0; speaker < conversation.speakerCount; ++speaker) {
        const auto& votes = overlap[speaker];
        const auto own = std::max_element(votes.begin(), votes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        // A sentence the conversation does not start from, as a separate recording.
        const auto enrolment = embedder.embed(test::synthesizeSpeech(recipe.voices[static_cast<std::size_t>(speaker)],
                                                                     test::conversationSentences()[10]));
        ASSERT_TRUE(enrolment.has_value());
        std::string best;
        float bestSimilarity = -2.0f;
        for (const auto& [label, sum] : centroid) {
            const std::vector<float> vector(sum.begin(), sum.end());
            const float similarity = cosineSimilarity(*enrolment, vector);
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                best = label;
            }
            if (label != own) {
                EXPECT_LE(similarity, 0.7f) << "voice " << speaker << " taken for cluster " << label;
            }
        }
        EXPECT_EQ(best, own) << "voice " << speaker;
        EXPECT_GT(bestSimilarity, 0.7f) << "voice " << speaker;
    }
}

// In a long conversation, spans moving to their nearest voice after one group joined another can
// leave a small or close group of the same voice: joining and moving repeat until nothing changes,
// so the four voices are four speakers (a single pass left five).
TEST(OfflineDiarizer, JoiningAndMovingRepeatUntilEachVoiceIsOneSpeaker) {
    const auto& conversation = tenMinutes();
    std::set<std::string> speakers;
    for (const auto& segment : OfflineDiarizer().diarize(conversation.samples)) speakers.insert(segment.speakerId);
    EXPECT_EQ(speakers.size(), static_cast<std::size_t>(conversation.speakerCount));
}

// A recording that runs on over the same material (here the ten-minute conversation twice over)
// keeps the speakers of the material heard once: every span has its copy at no distance, which
// must not pass for how close two stretches of one voice are (that left dozens of groups, and
// the frame models then joined two of the four voices).
TEST(OfflineDiarizer, ARecordingTwiceOverKeepsTheSpeakersOfOnce) {
    const auto& once = tenMinutes();
    std::vector<float> samples = once.samples;
    samples.insert(samples.end(), once.samples.begin(), once.samples.end());
    std::vector<test::ReferenceTurn> reference = once.reference;
    for (auto turn : once.reference) {
        turn.start += 600.0;
        turn.end += 600.0;
        reference.push_back(turn);
    }
    std::vector<test::HypothesisTurn> hypothesis;
    for (const auto& segment : OfflineDiarizer().diarize(samples)) hypothesis.push_back({segment.speakerId, segment.startTime, segment.endTime});
    const auto score = test::scoreDiarization(reference, hypothesis);
    EXPECT_EQ(score.hypothesisSpeakers, once.speakerCount);
    EXPECT_LT(score.rate(), 0.02);
}

// Two hours (mostly quiet, with the conversation every ten minutes) run through in bounded pieces
// and give segments up to the end.
TEST(OfflineDiarizer, TwoHoursOfAudioGiveValidSegments) {
    const auto& conversation = threeVoices();
    std::vector<float> samples(7200 * 16000, 0.0f);
    for (std::size_t start = 0; start + conversation.samples.size() <= samples.size(); start += 600 * 16000) {
        std::copy(conversation.samples.begin(), conversation.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(start));
    }
    const auto segments = OfflineDiarizer().diarize(samples);
    expectWellFormed(segments, samples.size());
    std::set<std::string> speakers;
    for (const auto& segment : segments) speakers.insert(segment.speakerId);
    EXPECT_GE(speakers.size(), 3u);
    EXPECT_GT(segments.back().startTime, 6600.0);
}

// Speech regions of the energy gate; `then` runs on the diarizing thread once they are found.
class RegionsThen final : public SpeechRegionDetector {
public:
    explicit RegionsThen(std::function<void()> then) : then_(std::move(then)) {}
    std::vector<SpeechRegion> detect(std::span<const float> samples, std::stop_token = {}) const override {
        ++detections;
        auto regions = gate_.detect(samples);
        then_();
        return regions;
    }
    mutable std::atomic<int> detections{0};

private:
    EnergySpeechGate gate_{1.0, 0.5};
    std::function<void()> then_;
};

// Ten minutes of conversation: the three voices four times over.
std::vector<float> tenMinutesOfSpeech() {
    std::vector<float> samples;
    for (int copy = 0; copy < 4; ++copy) samples.insert(samples.end(), threeVoices().samples.begin(), threeVoices().samples.end());
    return samples;
}

// A stop asked for before the call, or by another thread while the call runs, gives no segments;
// a token that nobody stops gives exactly the segments of a call without one.
TEST(OfflineDiarizer, AStopEndsTheCallWithoutSegments) {
    enum class Stop { never, beforeTheCall, fromAnotherThreadOnceSpeechIsFound };
    struct Case {
        const char* name;
        Stop stop;
        int detections;
    };
    const std::vector<Case> cases = {
        {"never stopped", Stop::never, 1},
        {"stopped before the call", Stop::beforeTheCall, 0},
        {"stopped from another thread while the call runs", Stop::fromAnotherThreadOnceSpeechIsFound, 1},
    };
    const std::vector<float> samples = tenMinutesOfSpeech();
    DiarizationConfig config;
    config.threads = 2;
    const auto unstopped = OfflineDiarizer(config).diarize(samples);
    ASSERT_FALSE(unstopped.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        const auto regions = std::make_shared<RegionsThen>([&] {
            if (c.stop == Stop::fromAnotherThreadOnceSpeechIsFound) std::jthread([&] { source.request_stop(); }).join();
        });
        if (c.stop == Stop::beforeTheCall) source.request_stop();
        const auto segments = OfflineDiarizer(config, regions).diarize(samples, source.get_token());
        EXPECT_EQ(regions->detections.load(), c.detections);
        if (c.stop != Stop::never) {
            EXPECT_TRUE(segments.empty());
            continue;
        }
        expectSameSegments(segments, unstopped);
    }
}

}  // namespace
}  // namespace quorix
