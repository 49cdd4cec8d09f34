// How the diarizer holds on voices and rooms it was not calibrated on. Prints, for the held-out
// flite conversations (clean, white and brown noise at 15 dB SNR, a room), the error rate and the
// speaker count; for 10-second enrolment samples of the flite voices, how often the same voice
// scores above 0.7, different voices below 0.6, and the same voice clean against through the room
// (and three harsher rooms, and in white and brown noise at 10 dB SNR) above 0.7; and the error rate on the espeak-ng evaluation set and on 30
// conversations built from the same recipes with new seeds.
// Speech regions come from the trained voice-activity network when its model is in the shared model
// folder, else from the energy gate ("energy" as the second argument forces the gate).
// "espeak-noisy" runs only the espeak-ng evaluation recipes, with the original and with new seeds,
// with noise at 15 dB and through a room: the set the clustering limits are chosen on (voices and
// rooms of the calibration's own kind).
// "enrolment" prints only the enrolment figures (flite and espeak-ng voices), without diarizing;
// "development" the same for the festival development voices, the set the embedding's choices are
// checked on (apt packages festival, festvox-kdlpc16k, festvox-ca-ona-hts, festvox-suopuhe-lj,
// festvox-suopuhe-mv, festvox-czech-dita, festvox-czech-machac, festvox-czech-ph, festvox-ru).
// Usage: diarization_robustness [threads] [energy|network] [flite|espeak|espeak-noisy|enrolment|development]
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// How an enrolment sample is heard again, against the same voice clean: the held-out room, three
// harsher rooms the embedding's choices are checked on (a telephone band, a reverberant hall, a
// small room with a boomy resonance), each further from the calibration's random rooms, and a
// hissing and a rumbling recording (white and brown noise at 10 dB SNR).
struct Hearing {
    const char* name;
    std::function<std::vector<float>(const std::vector<float>&, std::uint64_t seed)> apply;
};

Hearing throughRoomNamed(const char* name, const test::Room& room) {
    return {name, [room](const std::vector<float>& samples, std::uint64_t) { return test::throughRoom(samples, room); }};
}

Hearing inNoise(const char* name, test::NoiseColour colour) {
    return {name, [colour](const std::vector<float>& samples, std::uint64_t seed) {
                auto noisy = samples;
                test::addNoise(noisy, 10.0, colour, seed);
                return noisy;
            }};
}

const std::vector<Hearing>& enrolmentHearings() {
    static const std::vector<Hearing> hearings = {
        throughRoomNamed("held-out room", test::heldOutRoom()),
        throughRoomNamed("telephone", {.highpassHz = 300.0, .lowpassHz = 3400.0, .resonanceHz = 1500.0, .resonanceDb = 4.0, .reverbSeconds = 0.3, .wet = 0.4}),
        throughRoomNamed("hall", {.highpassHz = 100.0, .lowpassHz = 7000.0, .resonanceHz = 600.0, .resonanceDb = 3.0, .reverbSeconds = 1.0, .wet = 0.9}),
        throughRoomNamed("small room", {.highpassHz = 80.0, .lowpassHz = 6000.0, .resonanceHz = 250.0, .resonanceDb = 10.0, .reverbSeconds = 0.25, .wet = 0.5}),
        inNoise("white noise 10 dB", test::NoiseColour::White),
        inNoise("brown noise 10 dB", test::NoiseColour::Brown),
    };
    return hearings;
}

void printEmbeddingPairs(const char* name, const std::vector<test::ConversationVoice>& voices) {
    const VoiceEmbedder embedder;
    const auto& hearings = enrolmentHearings();
    // clean[voice][sample]; heard[hearing][voice][sample]
    std::vector<std::vector<std::vector<float>>> clean;
    std::vector<std::vector<std::vector<std::vector<float>>>> heard(hearings.size());
    std::uint64_t seed = 7001;
    for (const auto& voice : voices) {
        auto& c = clean.emplace_back();
        for (auto& h : heard) h.emplace_back();
        for (const auto& sample : enrolmentSamples(voice)) {
            auto embedding = embedder.embed(sample);
            std::vector<std::vector<float>> through;
            ++seed;
            for (const auto& hearing : hearings) {
                if (auto e = embedder.embed(hearing.apply(sample, seed))) through.push_back(std::move(*e));
            }
            if (!embedding || through.size() < hearings.size()) continue;
            c.push_back(*embedding);
            for (std::size_t r = 0; r < hearings.size(); ++r) heard[r].back().push_back(std::move(through[r]));
        }
    }
    int same = 0, sameAbove = 0, different = 0, differentBelow = 0;
    std::vector<int> heardPairs(hearings.size(), 0), heardAbove(hearings.size(), 0);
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
                        for (std::size_t r = 0; r < hearings.size(); ++r) {
                            ++heardPairs[r];
                            heardAbove[r] += cosineSimilarity(clean[a][i], heard[r][a][j]) > 0.7f;
                        }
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
    std::printf("same voice > 0.7: %.1f%% of %d pairs; different voices < 0.6: %.1f%% of %d\n",
                100.0 * sameAbove / same, same, 100.0 * differentBelow / different, different);
    std::printf("clean against heard again > 0.7:");
    for (std::size_t r = 0; r < hearings.size(); ++r) {
        std::printf("%s %s %.1f%%", r == 0 ? "" : ",", hearings[r].name, 100.0 * heardAbove[r] / heardPairs[r]);
    }
    std::printf(" (%d pairs each)\n\n", heardPairs[0]);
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
    if (only == "development") {
        printEmbeddingPairs("festival development voices", test::developmentVoices());
        return 0;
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
