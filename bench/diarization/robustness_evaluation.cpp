// How the diarizer holds on voices and rooms it was not calibrated on. Prints, for the held-out
// flite conversations (clean, white and brown noise at 15 dB SNR, a room), the error rate and the
// speaker count; for 10-second enrolment samples of the flite voices, how often the same voice
// scores above 0.7, different voices below 0.6, and the same voice clean against through the room
// above 0.7; and the error rate on the espeak-ng evaluation set and on 30 conversations built from
// the same recipes with new seeds.
// Speech regions come from the trained voice-activity network when its model is in the shared model
// folder, else from the energy gate ("energy" as the second argument forces the gate).
// "espeak-noisy" runs only the espeak-ng evaluation recipes, with the original and with new seeds,
// with noise at 15 dB and through a room: the set the clustering limits are chosen on (voices and
// rooms of the calibration's own kind).
// "enrolment" prints only the enrolment figures (flite and espeak-ng voices), without diarizing.
// Usage: diarization_robustness [threads] [energy|network] [flite|espeak|espeak-noisy|enrolment]
//        (default 2 threads, the network when present, every set)
#include "engine/diarization/diarization_scoring.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_activity_regions.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "engine/vad/silero_vad.h"
#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorix;

struct SetScore {
    test::DiarizationScore total;
    int rightCounts = 0;
    int conversations = 0;
    std::array<test::DiarizationScore, 4> byAcoustics{};  // clean, white noise, brown noise, room
};

void add(test::DiarizationScore& total, const test::DiarizationScore& score) {
    total.scored += score.scored;
    total.missed += score.missed;
    total.falseAlarm += score.falseAlarm;
    total.confusion += score.confusion;
}

SetScore scoreSet(const OfflineDiarizer& diarizer, const std::vector<test::ConversationRecipe>& recipes, bool verbose) {
    SetScore result;
    for (const auto& recipe : recipes) {
        const auto conversation = test::makeConversation(recipe);
        std::vector<test::HypothesisTurn> hypothesis;
        for (const auto& s : diarizer.diarize(conversation.samples)) hypothesis.push_back({s.speakerId, s.startTime, s.endTime});
        const auto score = test::scoreDiarization(conversation.reference, hypothesis);
        add(result.total, score);
        add(result.byAcoustics[static_cast<std::size_t>(recipe.acoustics)], score);
        result.rightCounts += score.hypothesisSpeakers == conversation.speakerCount ? 1 : 0;
        ++result.conversations;
        if (verbose) {
            std::printf("  %-15s %6.1fs  %d of %d  DER %5.1f%%  (missed %4.1f%%, false alarm %4.1f%%, confusion %4.1f%%)\n",
                        recipe.name.c_str(), static_cast<double>(conversation.samples.size()) / 16000.0,
                        score.hypothesisSpeakers, conversation.speakerCount, 100 * score.rate(),
                        100 * score.missed / score.scored, 100 * score.falseAlarm / score.scored,
                        100 * score.confusion / score.scored);
        }
        std::fflush(stdout);
    }
    return result;
}

void printSet(const char* name, const SetScore& score) {
    const char* acoustics[] = {"clean", "white noise 15 dB", "brown noise 15 dB", "room"};
    for (std::size_t a = 0; a < score.byAcoustics.size(); ++a) {
        if (score.byAcoustics[a].scored > 0.0 && score.byAcoustics[a].scored < score.total.scored) {
            std::printf("  %s: DER %.1f%%\n", acoustics[a], 100 * score.byAcoustics[a].rate());
        }
    }
    std::printf("%s: DER %.1f%% (collar 0.25 s), speaker count right in %d of %d\n\n", name, 100 * score.total.rate(),
                score.rightCounts, score.conversations);
}

// Enrolment-length samples of one voice: consecutive sentences with short pauses, 10 s or more each.
std::vector<std::vector<float>> enrolmentSamples(const test::ConversationVoice& voice) {
    std::vector<std::vector<float>> samples;
    std::vector<float> current;
    for (const auto& sentence : test::conversationSentences()) {
        if (!current.empty()) current.resize(current.size() + 4000, 0.0f);
        const auto speech = test::synthesizeSpeech(voice, sentence);
        current.insert(current.end(), speech.begin(), speech.end());
        if (current.size() >= 10 * 16000) samples.push_back(std::exchange(current, {}));
    }
    return samples;
}

void printEmbeddingPairs(const char* name, const std::vector<test::ConversationVoice>& voices) {
    const VoiceEmbedder embedder;
    std::vector<std::vector<std::vector<float>>> clean, room;
    for (const auto& voice : voices) {
        auto& c = clean.emplace_back();
        auto& r = room.emplace_back();
        for (const auto& sample : enrolmentSamples(voice)) {
            auto embedding = embedder.embed(sample);
            auto heard = embedder.embed(test::throughRoom(sample, test::heldOutRoom()));
            if (!embedding || !heard) continue;
            c.push_back(*embedding);
            r.push_back(*heard);
        }
    }
    int same = 0, sameAbove = 0, different = 0, differentBelow = 0, rooms = 0, roomsAbove = 0;
    std::printf("10-s enrolment samples of the %s, mean cosine per voice pair:\n", name);
    for (std::size_t a = 0; a < clean.size(); ++a) {
        for (std::size_t b = 0; b < clean.size(); ++b) {
            double sum = 0.0;
            int n = 0;
            for (std::size_t i = 0; i < clean[a].size(); ++i) {
                for (std::size_t j = 0; j < clean[b].size(); ++j) {
                    if (a == b && i == j) continue;
                    const float c = cosineSimilarity(clean[a][i], clean[b][j]);
                    sum += c;
                    ++n;
                    if (b < a) continue;
                    if (a == b) {
                        if (j > i) { ++same; sameAbove += c > 0.7f; }
                        const float heard = cosineSimilarity(clean[a][i], room[a][j]);
                        ++rooms;
                        roomsAbove += heard > 0.7f;
                    } else {
                        ++different;
                        differentBelow += c < 0.6f;
                    }
                }
            }
            std::printf(" %6.2f", n > 0 ? sum / n : 0.0);
        }
        std::printf("\n");
    }
    std::printf("same voice > 0.7: %.1f%% of %d pairs; different voices < 0.6: %.1f%% of %d; "
                "clean against room > 0.7: %.1f%% of %d\n\n",
                100.0 * sameAbove / same, same, 100.0 * differentBelow / different, different,
                100.0 * roomsAbove / rooms, rooms);
}

// The evaluation recipes with three rounds of new seeds.
std::vector<test::ConversationRecipe> reseededRecipes() {
    std::vector<test::ConversationRecipe> reseeded;
    for (std::uint64_t round = 1; round <= 3; ++round) {
        for (auto recipe : test::evaluationRecipes()) {
            recipe.seed += 1000 * round;
            recipe.name += "-s" + std::to_string(round);
            reseeded.push_back(recipe);
        }
    }
    return reseeded;
}

}  // namespace

int main(int argc, char** argv) {
    DiarizationConfig config;
    config.threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const bool forceEnergy = argc > 2 && std::string(argv[2]) == "energy";
    const std::string only = argc > 3 ? argv[3] : "";
    std::shared_ptr<const SpeechRegionDetector> regions;
    const std::filesystem::path model = std::filesystem::path(QUORIX_SHARED_MODELS_DIR) / "silero-vad-v6.2.0.ggml.bin";
    if (!forceEnergy && std::filesystem::exists(model)) {
        auto network = SileroVad::load(model);
        if (!network) {
            std::fprintf(stderr, "%s\n", network.error().message.c_str());
            return 1;
        }
        regions = std::make_shared<VoiceActivityRegions>(std::shared_ptr<const VoiceDetector>(std::move(*network)),
                                                         config.minSpeechDuration, config.minSilenceGap, config.threads);
    }
    if (only == "enrolment") {
        printEmbeddingPairs("held-out voices", test::heldOutVoices());
        printEmbeddingPairs("espeak-ng test voices", test::conversationVoices());
        return 0;
    }
    std::printf("speech regions: %s\n\n", regions ? "the voice-activity network" : "the energy gate");
    const OfflineDiarizer diarizer(config, regions);

    if (only == "espeak-noisy") {
        const auto noisy = [](const std::vector<test::ConversationRecipe>& recipes) {
            std::vector<test::ConversationRecipe> result;
            for (const auto acoustics : {test::Acoustics::WhiteNoise, test::Acoustics::BrownNoise, test::Acoustics::Room}) {
                for (auto recipe : recipes) {
                    recipe.acoustics = acoustics;
                    recipe.name += acoustics == test::Acoustics::Room ? "-room" : acoustics == test::Acoustics::WhiteNoise ? "-white" : "-brown";
                    result.push_back(recipe);
                }
            }
            return result;
        };
        printSet("espeak-ng evaluation set in noise and room", scoreSet(diarizer, noisy(test::evaluationRecipes()), true));
        printSet("the 30 conversations from new seeds in noise and room", scoreSet(diarizer, noisy(reseededRecipes()), true));
        return 0;
    }
    if (only != "espeak") {
        std::printf("held-out flite conversations:\n");
        printSet("held-out set", scoreSet(diarizer, test::heldOutRecipes(), true));
        printEmbeddingPairs("held-out voices", test::heldOutVoices());
    }
    if (only == "flite") return 0;
    printEmbeddingPairs("espeak-ng test voices", test::conversationVoices());
    std::printf("espeak-ng evaluation set:\n");
    printSet("espeak-ng evaluation set", scoreSet(diarizer, test::evaluationRecipes(), true));
    printSet("30 conversations from new seeds", scoreSet(diarizer, reseededRecipes(), true));
    return 0;
}
