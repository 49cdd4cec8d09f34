#include "engine/diarization/diarization_scoring.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_activity_regions.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "engine/vad/silero_vad.h"
#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <set>
#include <utility>
#include <vector>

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

// Low, deterministic, mostly low-frequency background noise (about -53 dB full scale, 35 dB under
// the voices), like a quiet room with a fan.
void addBackgroundNoise(std::vector<float>& samples, std::uint64_t seed) {
    std::uint64_t state = seed;
    double low = 0.0;
    for (float& value : samples) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double white = static_cast<double>(state >> 11) * 0x1.0p-53 * 3.4641 - 1.7320;
        low = 0.9 * low + 0.1 * white;
        value += static_cast<float>(0.003 * (0.3 * white + 3.0 * low));
    }
}

TEST(DiarizationEvaluation, QuietBackgroundNoiseKeepsTheErrorWithinBound) {
    const OfflineDiarizer diarizer;
    test::DiarizationScore total;
    std::uint64_t seed = 1;
    for (const auto& recipe : test::evaluationRecipes()) {
        auto conversation = test::makeConversation(recipe);
        addBackgroundNoise(conversation.samples, ++seed);
        const auto score = test::scoreDiarization(conversation.reference, hypothesisOf(diarizer.diarize(conversation.samples)));
        total.scored += score.scored;
        total.missed += score.missed;
        total.falseAlarm += score.falseAlarm;
        total.confusion += score.confusion;
    }
    std::printf("with background noise: DER %.1f%%\n", 100.0 * total.rate());
    EXPECT_LE(total.rate(), 0.15);
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string directories = path;
    for (std::size_t start = 0; start <= directories.size();) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        if (end > start && std::filesystem::exists(std::filesystem::path(directories.substr(start, end - start)) / program)) return true;
        start = end + 1;
    }
    return false;
}

// The diarizer as the application makes it: speech regions from the trained voice-activity network
// when its model is in the shared model folder, else from the energy gate.
OfflineDiarizer applicationDiarizer() {
    const DiarizationConfig config;
    const auto path = std::filesystem::path(QUORIX_SHARED_MODELS_DIR) / "silero-vad-v6.2.0.ggml.bin";
    if (!std::filesystem::exists(path)) return OfflineDiarizer(config);
    auto network = SileroVad::load(path);
    if (!network) return OfflineDiarizer(config);
    return OfflineDiarizer(config, std::make_shared<VoiceActivityRegions>(std::shared_ptr<const VoiceDetector>(std::move(*network)),
                                                                          config.minSpeechDuration, config.minSilenceGap, config.threads));
}

// Voices of another synthesizer, clean and in brown noise at 15 dB SNR: the calibration never saw
// them, so this fails when the diarizer only works for the voices it was tuned on.
TEST(DiarizationEvaluation, VoicesOfAnotherSynthesizerAreToldApart) {
    if (!onPath("flite")) GTEST_SKIP() << "flite is not installed (scripts/packages-test.txt lists it)";
    const auto voices = test::heldOutVoices();
    const std::vector<test::ConversationRecipe> recipes = {
        {"ci-flite-three", {voices[3], voices[1], voices[2]}, 12, 501, 0.15, test::Acoustics::Clean},
        {"ci-flite-two-noise", {voices[0], voices[3]}, 10, 502, 0.15, test::Acoustics::BrownNoise},
    };
    const OfflineDiarizer diarizer = applicationDiarizer();
    test::DiarizationScore total;
    int rightCounts = 0;
    for (const auto& recipe : recipes) {
        const auto conversation = test::makeConversation(recipe);
        const auto score = test::scoreDiarization(conversation.reference, hypothesisOf(diarizer.diarize(conversation.samples)));
        std::printf("%-20s speakers %d/%d  DER %5.1f%%\n", recipe.name.c_str(), score.hypothesisSpeakers,
                    conversation.speakerCount, 100.0 * score.rate());
        total.scored += score.scored;
        total.missed += score.missed;
        total.falseAlarm += score.falseAlarm;
        total.confusion += score.confusion;
        rightCounts += score.hypothesisSpeakers == conversation.speakerCount ? 1 : 0;
    }
    EXPECT_LE(total.rate(), 0.02);
    EXPECT_EQ(rightCounts, 2);
}

// The first `count` enrolment-length samples of one voice: consecutive sentences with short pauses,
// 10 s or more each.
std::vector<std::vector<float>> enrolmentSamples(const test::ConversationVoice& voice, std::size_t count) {
    std::vector<std::vector<float>> samples;
    std::vector<float> current;
    for (const auto& sentence : test::conversationSentences()) {
        if (samples.size() == count) break;
        if (!current.empty()) current.resize(current.size() + test::kConversationSampleRate / 4, 0.0f);
        const auto speech = test::synthesizeSpeech(voice, sentence);
        current.insert(current.end(), speech.begin(), speech.end());
        if (current.size() >= 10 * test::kConversationSampleRate) samples.push_back(std::exchange(current, {}));
    }
    return samples;
}

// How an enrolment sample of one recording is heard in another: through a room the calibration
// never used, and in steady white (a hissing microphone) or brown noise at 10 dB SNR.
struct Hearing {
    const char* name;
    std::function<std::vector<float>(std::vector<float>, std::uint64_t seed)> apply;
    double atLeast;  // the share of same-voice pairs that must stay above 0.7
};

std::vector<float> inNoise(std::vector<float> samples, test::NoiseColour colour, std::uint64_t seed) {
    test::addNoise(samples, 10.0, colour, seed);
    return samples;
}

// Enrolment embeddings are compared with embeddings of other recordings: voices of another
// synthesizer must stay apart and keep their identity through a room or noise the calibration never
// used.
TEST(DiarizationEvaluation, EnrolmentSamplesOfAnotherSynthesizerKeepTheirVoices) {
    if (!onPath("flite")) GTEST_SKIP() << "flite is not installed (scripts/packages-test.txt lists it)";
    const std::vector<Hearing> hearings = {
        {"room", [](std::vector<float> samples, std::uint64_t) { return test::throughRoom(samples, test::heldOutRoom()); }, 0.9},
        {"white noise 10 dB", [](std::vector<float> samples, std::uint64_t seed) { return inNoise(std::move(samples), test::NoiseColour::White, seed); }, 0.75},
        {"brown noise 10 dB", [](std::vector<float> samples, std::uint64_t seed) { return inNoise(std::move(samples), test::NoiseColour::Brown, seed); }, 0.9},
    };
    const VoiceEmbedder embedder;
    // clean[voice][sample], heard[hearing][voice][sample]
    std::vector<std::vector<std::vector<float>>> clean;
    std::vector<std::vector<std::vector<std::vector<float>>>> heard(hearings.size());
    std::uint64_t seed = 41;
    for (const auto& voice : test::heldOutVoices()) {
        auto& heardClean = clean.emplace_back();
        for (auto& list : heard) list.emplace_back();
        for (const auto& sample : enrolmentSamples(voice, 3)) {
            const auto plain = embedder.embed(sample);
            ASSERT_TRUE(plain) << voice.voice;
            heardClean.push_back(*plain);
            for (std::size_t h = 0; h < hearings.size(); ++h) {
                const auto again = embedder.embed(hearings[h].apply(sample, ++seed));
                ASSERT_TRUE(again) << voice.voice << " " << hearings[h].name;
                heard[h].back().push_back(*again);
            }
        }
    }
    int same = 0, sameAbove = 0, different = 0, differentBelow = 0, pairs = 0;
    std::vector<int> heardAbove(hearings.size(), 0);
    for (std::size_t a = 0; a < clean.size(); ++a) {
        for (std::size_t i = 0; i < clean[a].size(); ++i) {
            for (std::size_t j = 0; j < clean[a].size(); ++j) {
                if (i == j) continue;
                ++pairs;
                for (std::size_t h = 0; h < hearings.size(); ++h) {
                    heardAbove[h] += cosineSimilarity(clean[a][i], heard[h][a][j]) > 0.7f ? 1 : 0;
                }
                if (j < i) continue;
                ++same;
                sameAbove += cosineSimilarity(clean[a][i], clean[a][j]) > 0.7f ? 1 : 0;
            }
            for (std::size_t b = a + 1; b < clean.size(); ++b) {
                for (const auto& other : clean[b]) {
                    ++different;
                    differentBelow += cosineSimilarity(clean[a][i], other) < 0.6f ? 1 : 0;
                }
            }
        }
    }
    std::printf("same voice above 0.7: %d of %d; different voices below 0.6: %d of %d\n", sameAbove, same, differentBelow,
                different);
    // Bounds under today's figures (12 of 12, 54 of 54; room 24, white noise 21 and brown noise 24
    // of 24): an embedding that lets these voices run together again (the one without the cepstral
    // correlations kept 49 of 54 apart), loses them in the room (the 48-direction space at power 0.5
    // kept 21 of 24) or in a hissing recording (read without the hiss floor: 1 of 24 in white
    // noise) fails.
    EXPECT_GE(sameAbove, 0.9 * same);
    EXPECT_GE(differentBelow, 0.95 * different);
    for (std::size_t h = 0; h < hearings.size(); ++h) {
        std::printf("clean against %s above 0.7: %d of %d\n", hearings[h].name, heardAbove[h], pairs);
        EXPECT_GE(heardAbove[h], hearings[h].atLeast * pairs) << hearings[h].name;
    }
}

}  // namespace
}  // namespace quorix
