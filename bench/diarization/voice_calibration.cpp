// Prints voice_calibration.h: mean voice descriptors and two discriminant transforms learned from
// 72 synthetic espeak-ng voices that the tests do not use (within-voice spread whitened, then the
// directions voices differ along, each kept with a fraction of its between-voice spread). Every
// sentence is heard clean, in noise at several SNRs and through random rooms at another level: the
// transform for voices across recordings learns to leave out what those change; the transform for
// voices within one recording only leaves out what varies within one channel (clean and faint
// noise). Also prints, on stderr, how well the built engine separates the test voices.
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using quorix::kDescriptorSize;
using quorix::kVoiceDimensions;
using Descriptor = std::array<float, kDescriptorSize>;
using Matrix = std::vector<std::vector<double>>;

// Voice variants and pitches the tests do not use.
std::vector<quorix::test::ConversationVoice> calibrationVoices() {
    const char* variants[] = {"m4", "m5", "m6", "m8", "f3", "adam", "anika", "belinda", "benjamin", "caleb",
                              "david", "ed", "edward", "grandma", "grandpa", "john", "linda", "max", "michel",
                              "norbert", "paul", "pedro", "quincy", "rob", "robert", "steph", "travis", "victor",
                              "zac", "aunty", "boris", "iven", "klatt", "klatt3", "shelby", "gustave"};
    std::vector<quorix::test::ConversationVoice> voices;
    int speed = 150;
    for (const char* variant : variants) {
        for (int pitch : {38, 62}) {
            voices.push_back({std::string("en+") + variant, pitch, speed});
            speed = speed >= 190 ? 150 : speed + 10;
        }
    }
    return voices;
}

// Speech with coloured noise added at the given signal-to-noise ratio (dB); deterministic.
std::vector<float> withNoise(std::vector<float> speech, double snrDb, std::uint64_t seed) {
    double power = 0.0;
    for (float v : speech) power += static_cast<double>(v) * v;
    power /= static_cast<double>(std::max<std::size_t>(1, speech.size()));
    const double level = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::uint64_t state = seed;
    double low = 0.0;
    for (float& v : speech) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double white = static_cast<double>(state >> 11) * 0x1.0p-53 * 3.4641 - 1.7320;  // unit variance
        low = 0.95 * low + 0.05 * white;
        v += static_cast<float>(level * (0.5 * white + 2.5 * low));
    }
    return speech;
}

// The first sentences of the shared list that every calibration voice speaks.
constexpr std::size_t kSentencesPerVoice = 32;

// A room drawn from a seed: band limits, a resonance and reverberation of many kinds.
quorix::test::Room randomRoom(std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    const auto uniform = [&](double low, double high) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + (high - low) * static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    quorix::test::Room room;
    room.highpassHz = uniform(60.0, 350.0);
    room.lowpassHz = uniform(3500.0, 7500.0);
    room.resonanceHz = uniform(400.0, 3000.0);
    room.resonanceDb = uniform(-8.0, 8.0);
    room.reverbSeconds = uniform(0.1, 0.8);
    room.wet = uniform(0.1, 0.8);
    return room;
}

// Every sentence of every voice clean and as heard in a few conditions: coloured noise at 30 dB,
// white noise at 20 dB, brown noise at 10 dB, two random rooms (one 12 dB quieter, one with noise
// at 15 dB). The transform learns directions that rooms, microphones and noise do not move.
std::vector<std::vector<Descriptor>> descriptorsOf(const std::vector<quorix::test::ConversationVoice>& voices) {
    using quorix::test::NoiseColour;
    const quorix::VoiceEmbedder embedder;
    std::vector<std::vector<Descriptor>> result(voices.size());
    // Two workers, each voice into its own slot, every seed fixed by the voice and sentence.
    const auto work = [&](std::size_t first) {
        for (std::size_t v = first; v < voices.size(); v += 2) {
            auto& list = result[v];
            const auto& sentences = quorix::test::conversationSentences();
            for (std::size_t s = 0; s < kSentencesPerVoice; ++s) {
                const auto speech = quorix::test::synthesizeSpeech(voices[v], sentences[s]);
                if (speech.size() < 2 * 16000) continue;
                std::uint64_t seed = (v * 100 + s) * 10;
                const auto add = [&](const std::vector<float>& heard) { list.push_back(embedder.statistics(heard).descriptor()); };
                add(speech);
                add(withNoise(speech, 30.0, ++seed));
                auto white = speech;
                quorix::test::addNoise(white, 20.0, NoiseColour::White, ++seed);
                add(white);
                auto brown = speech;
                quorix::test::addNoise(brown, 10.0, NoiseColour::Brown, ++seed);
                add(brown);
                auto quiet = quorix::test::throughRoom(speech, randomRoom(++seed));
                quorix::test::changeLevel(quiet, -12.0);
                add(quiet);
                auto noisyRoom = quorix::test::throughRoom(speech, randomRoom(++seed));
                quorix::test::addNoise(noisyRoom, 15.0, NoiseColour::Brown, ++seed);
                add(noisyRoom);
            }
        }
    };
    {
        std::jthread second(work, 1);
        work(0);
    }
    return result;
}

// Eigen-decomposition of a symmetric matrix by cyclic Jacobi rotations: values and column vectors.
void symmetricEigen(Matrix a, std::vector<double>& values, Matrix& vectors) {
    const std::size_t n = a.size();
    vectors.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) vectors[i][i] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-22) break;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = vectors[k][p], vkq = vectors[k][q];
                    vectors[k][p] = c * vkp - s * vkq;
                    vectors[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    values.resize(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = a[i][i];
}


// The conditions each sentence is heard in, in the order descriptorsOf lists them.
constexpr std::size_t kConditions = 6;
// Of those, the ones that keep the channel: clean and faint coloured noise.
constexpr std::size_t kSameChannelConditions = 2;

// Rows of a discriminant transform: the within-voice spread of the descriptors (of the first
// `conditions` conditions of every sentence) whitened, then the kVoiceDimensions directions along
// which the voice means differ most, each scaled to its between-voice spread to the power `keep`.
Matrix discriminant(const std::vector<std::vector<Descriptor>>& training, std::size_t conditions, double keep,
                    std::vector<double>& mean, std::vector<double>& spread) {
    const std::size_t d = kDescriptorSize;
    // Missing values (no pitch) are taken as the voice's own mean, then as the overall mean.
    std::vector<std::vector<double>> means;
    mean.assign(d, 0.0);
    for (const auto& list : training) {
        std::vector<double> sum(d, 0.0), n(d, 0.0);
        for (std::size_t x = 0; x < list.size(); ++x) {
            if (x % kConditions >= conditions) continue;
            for (std::size_t i = 0; i < d; ++i)
                if (std::isfinite(list[x][i])) { sum[i] += list[x][i]; n[i] += 1; }
        }
        auto& m = means.emplace_back(d, 0.0);
        for (std::size_t i = 0; i < d; ++i) m[i] = n[i] > 0 ? sum[i] / n[i] : 0.0;
        for (std::size_t i = 0; i < d; ++i) mean[i] += m[i] / static_cast<double>(training.size());
    }
    Matrix within(d, std::vector<double>(d, 0.0)), between(d, std::vector<double>(d, 0.0));
    double count = 0;
    for (std::size_t s = 0; s < training.size(); ++s) {
        for (std::size_t x = 0; x < training[s].size(); ++x) {
            if (x % kConditions >= conditions) continue;
            std::vector<double> v(d);
            for (std::size_t i = 0; i < d; ++i) v[i] = std::isfinite(training[s][x][i]) ? training[s][x][i] - means[s][i] : 0.0;
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j) within[i][j] += v[i] * v[j];
            count += 1;
        }
        for (std::size_t i = 0; i < d; ++i)
            for (std::size_t j = 0; j < d; ++j) between[i][j] += (means[s][i] - mean[i]) * (means[s][j] - mean[j]);
    }
    for (auto& row : within) for (double& v : row) v /= count;
    for (auto& row : between) for (double& v : row) v /= static_cast<double>(training.size());

    // Whiten the within-voice spread (regularised), then find the directions voices differ along.
    std::vector<double> wValues;
    Matrix wVectors;
    symmetricEigen(within, wValues, wVectors);
    double average = 0;
    for (double v : wValues) average += v / static_cast<double>(d);
    Matrix whiten(d, std::vector<double>(d, 0.0));
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t k = 0; k < d; ++k)
                whiten[i][j] += wVectors[i][k] * wVectors[j][k] / std::sqrt(std::max(wValues[k], 0.0) + 0.01 * average);
    Matrix projected(d, std::vector<double>(d, 0.0)), temp(d, std::vector<double>(d, 0.0));
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t k = 0; k < d; ++k) temp[i][j] += whiten[i][k] * between[k][j];
    for (std::size_t i = 0; i < d; ++i)
        for (std::size_t j = 0; j < d; ++j)
            for (std::size_t k = 0; k < d; ++k) projected[i][j] += temp[i][k] * whiten[k][j];
    std::vector<double> bValues;
    Matrix bVectors;
    symmetricEigen(projected, bValues, bVectors);
    std::vector<std::size_t> order(d);
    for (std::size_t i = 0; i < d; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bValues[a] > bValues[b]; });
    Matrix rows(kVoiceDimensions, std::vector<double>(d, 0.0));
    spread.clear();
    for (std::size_t r = 0; r < kVoiceDimensions; ++r) {
        const std::size_t k = order[r];
        spread.push_back(bValues[k]);
        const double scale = std::pow(std::max(bValues[k], 1e-9), (keep - 1.0) / 2.0);
        for (std::size_t c = 0; c < d; ++c) {
            for (std::size_t j = 0; j < d; ++j) rows[r][c] += bVectors[j][k] * whiten[j][c] * scale;
        }
    }
    return rows;
}

void printMatrix(const char* name, const Matrix& rows) {
    std::printf("inline constexpr std::array<float, kVoiceDimensions * kDescriptorSize> %s = {", name);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::printf("%s%#.7gf%s", c % 6 == 0 ? "\n    " : " ", rows[r][c], r + 1 < rows.size() || c + 1 < rows[r].size() ? "," : "");
        }
    }
    std::printf("};\n");
}

}  // namespace

// Usage: diarization_voice_calibration [power] > src/engine/diarization/voice_calibration.h
int main(int argc, char** argv) {
    // The share of the between-voice spread each direction keeps (1 = plain discriminant analysis,
    // 0 = every direction weighs the same).
    const double keep = argc > 1 ? std::atof(argv[1]) : 0.62;
    const auto training = descriptorsOf(calibrationVoices());
    const std::size_t d = kDescriptorSize;
    std::vector<double> mean, sameChannelMean, bValues, sameChannelValues;
    const auto voiceRows = discriminant(training, kConditions, keep, mean, bValues);
    const auto recordingRows = discriminant(training, kSameChannelConditions, keep, sameChannelMean, sameChannelValues);

    std::printf("#pragma once\n\n#include \"engine/diarization/voice_statistics.h\"\n\n#include <array>\n\n");
    std::printf("// Generated by bench/diarization/voice_calibration.cpp: discriminant analysis over %zu espeak-ng\n"
                "// voices the tests do not use, every sentence clean, in noise at several SNRs and through random\n"
                "// rooms at another level; between-voice spread kept to the power %.2f.\n",
                training.size(), keep);
    std::printf("namespace quorix {\n\n");
    std::printf("inline constexpr std::array<float, kDescriptorSize> kDescriptorMean = {");
    for (std::size_t i = 0; i < d; ++i) std::printf("%s%#.7gf%s", i % 6 == 0 ? "\n    " : " ", mean[i], i + 1 < d ? "," : "");
    std::printf("};\n\n// Voices across recordings (the embedding): row r holds the weights of descriptor value c in\n"
                "// voice dimension r; what rooms, microphones, noise and level change is left out.\n");
    printMatrix("kVoiceTransform", voiceRows);
    std::printf("\n// Voices within one recording, where every voice shares the room and the microphone: the same\n"
                "// analysis with only the variation of one voice in one channel (clean and faint noise) left out.\n");
    std::printf("inline constexpr std::array<float, kDescriptorSize> kRecordingMean = {");
    for (std::size_t i = 0; i < d; ++i) std::printf("%s%#.7gf%s", i % 6 == 0 ? "\n    " : " ", sameChannelMean[i], i + 1 < d ? "," : "");
    std::printf("};\n");
    printMatrix("kRecordingTransform", recordingRows);
    std::printf("\n}  // namespace quorix\n");
    std::fprintf(stderr, "between-voice spread per direction:");
    for (std::size_t r = 0; r < kVoiceDimensions; ++r) std::fprintf(stderr, " %.3g", bValues[r]);
    std::fprintf(stderr, "\n");

    // How the current build separates the test voices (sentences of 2 s or more).
    const quorix::VoiceEmbedder embedder;
    std::vector<std::vector<std::vector<float>>> embeddings;
    for (const auto& voice : quorix::test::conversationVoices()) {
        auto& list = embeddings.emplace_back();
        for (const auto& sentence : quorix::test::conversationSentences()) {
            const auto speech = quorix::test::synthesizeSpeech(voice, sentence);
            if (speech.size() < 2 * 16000) continue;
            if (auto e = embedder.embed(speech)) list.push_back(*e);
        }
    }
    int same = 0, sameGood = 0, different = 0, differentGood = 0;
    std::vector<std::vector<double>> worst(embeddings.size(), std::vector<double>(embeddings.size(), 0.0));
    for (std::size_t a = 0; a < embeddings.size(); ++a) {
        for (std::size_t b = a; b < embeddings.size(); ++b) {
            double total = 0; int n = 0;
            for (std::size_t i = 0; i < embeddings[a].size(); ++i) {
                for (std::size_t j = a == b ? i + 1 : 0; j < embeddings[b].size(); ++j) {
                    const float c = quorix::cosineSimilarity(embeddings[a][i], embeddings[b][j]);
                    total += c; ++n;
                    if (a == b) { ++same; sameGood += c > 0.7f; } else { ++different; differentGood += c < 0.6f; }
                }
            }
            worst[a][b] = n ? total / n : 0;
        }
    }
    std::fprintf(stderr, "same voice > 0.7: %d/%d, different < 0.6: %d/%d\n", sameGood, same, differentGood, different);
    for (std::size_t a = 0; a < embeddings.size(); ++a) {
        for (std::size_t b = 0; b < embeddings.size(); ++b) std::fprintf(stderr, " %6.2f", b >= a ? worst[a][b] : 0.0);
        std::fprintf(stderr, "\n");
    }
    return 0;
}
