#include "engine/diarization/voice_activity_regions.h"

#include "engine/compute/foreground_work.h"
#include "engine/vad/energy_vad.h"
#include "engine/vad/silero_vad.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace quorix {
namespace {

std::shared_ptr<const VoiceDetector> network() {
    const auto path = std::filesystem::path(QUORIX_SHARED_MODELS_DIR) / "silero-vad-v6.2.0.ggml.bin";
    if (!std::filesystem::exists(path)) return nullptr;
    auto loaded = SileroVad::load(path);
    if (!loaded) return nullptr;
    return std::shared_ptr<const VoiceDetector>(std::move(*loaded));
}

// How much of the reference speech the regions cover, and how much of the rest they take in.
struct Coverage {
    double speechFound = 0.0;
    double pauseTaken = 0.0;
};

Coverage coverage(const test::Conversation& conversation, const std::vector<SpeechRegion>& regions) {
    const std::size_t frames = conversation.samples.size() / 160;
    std::vector<bool> truth(frames, false), said(frames, false);
    for (const auto& turn : conversation.reference) {
        for (auto f = static_cast<std::size_t>(turn.start * 100); f < std::min(frames, static_cast<std::size_t>(turn.end * 100)); ++f) truth[f] = true;
    }
    for (const auto& region : regions) {
        for (std::size_t f = region.begin / 160; f < std::min(frames, region.end / 160); ++f) said[f] = true;
    }
    double speech = 0, found = 0, pause = 0, taken = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        (truth[f] ? speech : pause) += 1;
        (truth[f] ? found : taken) += said[f] ? 1 : 0;
    }
    return {found / speech, pause > 0 ? taken / pause : 0.0};
}

// In noise at 15 dB SNR the energy gate takes nearly the whole conversation for one region; the
// trained network keeps the pauses between turns apart.
TEST(VoiceActivityRegions, FindTheTurnsInCleanAndNoisyConversations) {
    const auto detector = network();
    if (!detector) GTEST_SKIP() << "silero-vad-v6.2.0.ggml.bin is not in the shared model folder";
    struct Case {
        const char* name;
        test::Acoustics acoustics;
    };
    const Case cases[] = {{"clean", test::Acoustics::Clean}, {"white", test::Acoustics::WhiteNoise},
                          {"brown", test::Acoustics::BrownNoise}};
    auto recipe = test::evaluationRecipes()[0];
    recipe.overlapChance = 0.0;
    recipe.turnCount = 8;
    const VoiceActivityRegions regions(detector, 1.0, 0.5, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recipe.name = std::string("vad-regions-") + c.name;
        recipe.acoustics = c.acoustics;
        const auto conversation = test::makeConversation(recipe);
        const auto found = coverage(conversation, regions.detect(conversation.samples));
        EXPECT_GE(found.speechFound, 0.95);
        EXPECT_LE(found.pauseTaken, 0.75);  // pauses under 0.5 s are bridged; the gate takes over 99% in noise
    }
}

TEST(VoiceActivityRegions, SameRegionsForAnyThreadCountAndNoneInSilence) {
    const auto detector = network();
    if (!detector) GTEST_SKIP() << "silero-vad-v6.2.0.ggml.bin is not in the shared model folder";
    auto recipe = test::evaluationRecipes()[3];
    const auto conversation = test::makeConversation(recipe);  // longer than one piece of the network
    ASSERT_GT(conversation.samples.size(), static_cast<std::size_t>(VoiceActivityRegions::kPieceSeconds * 16000));
    const auto one = VoiceActivityRegions(detector, 1.0, 0.5, 1).detect(conversation.samples);
    const auto three = VoiceActivityRegions(detector, 1.0, 0.5, 3).detect(conversation.samples);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), three.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].begin, three[i].begin);
        EXPECT_EQ(one[i].end, three[i].end);
    }
    const VoiceActivityRegions regions(detector, 1.0, 0.5, 2);
    EXPECT_TRUE(regions.detect(std::vector<float>(5 * 16000, 0.0f)).empty());
    EXPECT_TRUE(regions.detect(std::vector<float>(100, 0.3f)).empty());
}

// The network, counting the pieces it reads; after the first it asks for a stop.
class StopAfterFirstPiece final : public VoiceDetector {
public:
    explicit StopAfterFirstPiece(std::shared_ptr<const VoiceDetector> inner) : inner_(std::move(inner)) {}
    VadState makeState() const override { return inner_->makeState(); }
    std::expected<VadResult, std::string> process(const VadState& state, std::span<const float> samples) const override {
        ++pieces;
        auto result = inner_->process(state, samples);
        source.request_stop();
        return result;
    }
    int stepSamples() const override { return inner_->stepSamples(); }
    const VadOptions& options() const override { return inner_->options(); }

    mutable std::atomic<int> pieces{0};
    mutable std::stop_source source;

private:
    std::shared_ptr<const VoiceDetector> inner_;
};

// A stop ends the reading between pieces: a recording of many pieces reads one (the one running when
// the stop came) and gives no regions; one stopped before reads none.
TEST(VoiceActivityRegions, AStopEndsTheReadingBetweenPiecesWithNoRegions) {
    const auto detector = network();
    if (!detector) GTEST_SKIP() << "silero-vad-v6.2.0.ggml.bin is not in the shared model folder";
    const std::vector<float> samples = test::makeConversation(test::evaluationRecipes()[3]).samples;
    ASSERT_GT(samples.size(), static_cast<std::size_t>(2 * VoiceActivityRegions::kPieceSeconds * 16000));

    const auto stopping = std::make_shared<StopAfterFirstPiece>(detector);
    EXPECT_TRUE(VoiceActivityRegions(stopping, 1.0, 0.5, 1).detect(samples, stopping->source.get_token()).empty());
    EXPECT_EQ(stopping->pieces.load(), 1);

    const auto counting = std::make_shared<StopAfterFirstPiece>(detector);
    std::stop_source already;
    already.request_stop();
    EXPECT_TRUE(VoiceActivityRegions(counting, 1.0, 0.5, 1).detect(samples, already.get_token()).empty());
    EXPECT_EQ(counting->pieces.load(), 0);
}

// The energy detector, noting the threads that read its pieces.
class ThreadNoting final : public VoiceDetector {
public:
    VadState makeState() const override { return inner_.makeState(); }
    std::expected<VadResult, std::string> process(const VadState& state, std::span<const float> samples) const override {
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // long enough for every worker to ask
        return inner_.process(state, samples);
    }
    int stepSamples() const override { return inner_.stepSamples(); }
    const VadOptions& options() const override { return inner_.options(); }

    mutable std::mutex mutex;
    mutable std::set<std::thread::id> threads;

private:
    EnergyVad inner_;
};

// While live transcription computes (its thread pool notes its jobs), the pieces are read on the
// calling thread alone, and the regions are the ones any thread count finds.
TEST(VoiceActivityRegions, GiveTheCoresToLiveTranscriptionWhileItComputes) {
    const std::vector<float> samples = test::makeConversation(test::evaluationRecipes()[3]).samples;
    ASSERT_GT(samples.size(), static_cast<std::size_t>(2 * VoiceActivityRegions::kPieceSeconds * 16000));
    const auto alone = std::make_shared<ThreadNoting>();
    const auto expected = VoiceActivityRegions(alone, 1.0, 0.5, 1).detect(samples);

    std::atomic<bool> transcribing{true};
    compute::noteForegroundWork();
    std::jthread whisper([&] {
        while (transcribing) {
            compute::noteForegroundWork();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto beside = std::make_shared<ThreadNoting>();
    const auto found = VoiceActivityRegions(beside, 1.0, 0.5, 4).detect(samples);
    transcribing = false;
    EXPECT_EQ(beside->threads, std::set<std::thread::id>{std::this_thread::get_id()});
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].begin, expected[i].begin);
        EXPECT_EQ(found[i].end, expected[i].end);
    }
}

}  // namespace
}  // namespace quorix
