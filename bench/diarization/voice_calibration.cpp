// Prints voice_calibration.h: mean voice descriptors and two discriminant transforms learned from
// synthetic espeak-ng voices that the tests do not use (within-voice spread whitened, then the
// directions voices differ along, each kept with a fraction of its between-voice spread).
// The transform for voices within one recording comes from 72 English voices, every sentence clean
// and in faint noise (what varies within one channel). The transform for voices across recordings
// comes from those 72 voices heard clean, in noise at several SNRs and through random rooms at
// another level, and from a broader population: other variants speaking through other languages'
// rules, the klatt synthesizers (also with the formant layouts of other variants), vocal tracts
// shortened and lengthened by a pitch shift, each heard through random rooms, spectral tilts, noise
// and level changes. It learns to leave out what rooms and microphones change and to describe voices
// by what still sets them apart when the whole family of voices differs from the calibration's.
// Also prints, on stderr, how well the built engine separates the test voices.
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "support/audio_augmentation.h"
#include "support/conversation_generator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using quorix::kCrossDescriptorSize;
using quorix::kCrossDimensions;
using quorix::kDescriptorSize;
using quorix::kVoiceDimensions;
using Descriptor = std::array<float, kDescriptorSize>;
using Matrix = std::vector<std::vector<double>>;

// One sentence of a voice as heard in one condition: its descriptor as read within one recording
// and as read across recordings.
struct Heard {
    Descriptor raw;
    quorix::CrossRecordingDescriptor cross;
};

// Within one recording the descriptor is read as the diarizer reads its frames; across recordings
// as the embedding reads them, from the samples brought up to the hiss floor.
Heard heardAs(const quorix::VoiceEmbedder& embedder, const std::vector<float>& samples) {
    return {embedder.statistics(samples).descriptor(), quorix::crossRecordingDescriptor(embedder.comparableStatistics(samples))};
}

// The variants of the English calibration voices (none of them a test voice's).
constexpr const char* kCalibrationVariants[] = {"m4", "m5", "m6", "m8", "f3", "adam", "anika", "belinda", "benjamin", "caleb",
                                                "david", "ed", "edward", "grandma", "grandpa", "john", "linda", "max", "michel",
                                                "norbert", "paul", "pedro", "quincy", "rob", "robert", "steph", "travis", "victor",
                                                "zac", "aunty", "boris", "iven", "klatt", "klatt3", "shelby", "gustave"};

// English voice variants and pitches the tests do not use.
std::vector<quorix::test::ConversationVoice> calibrationVoices() {
    std::vector<quorix::test::ConversationVoice> voices;
    int speed = 150;
    for (const char* variant : kCalibrationVariants) {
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

// Uniform numbers from a seed (a linear congruential generator; the same on every machine).
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : state_(seed) {}
    double operator()(double low, double high) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + (high - low) * static_cast<double>(state_ >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

// A room drawn from a seed: band limits, a resonance and reverberation of many kinds.
quorix::test::Room randomRoom(std::uint64_t seed) {
    Uniform uniform(seed * 0x9E3779B97F4A7C15ULL + 1);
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
std::vector<std::vector<Heard>> descriptorsOf(const std::vector<quorix::test::ConversationVoice>& voices) {
    using quorix::test::NoiseColour;
    const quorix::VoiceEmbedder embedder;
    std::vector<std::vector<Heard>> result(voices.size());
    // Two workers, each voice into its own slot, every seed fixed by the voice and sentence.
    const auto work = [&](std::size_t first) {
        for (std::size_t v = first; v < voices.size(); v += 2) {
            auto& list = result[v];
            const auto& sentences = quorix::test::conversationSentences();
            for (std::size_t s = 0; s < kSentencesPerVoice; ++s) {
                const auto speech = quorix::test::synthesizeSpeech(voices[v], sentences[s]);
                if (speech.size() < 2 * 16000) continue;
                std::uint64_t seed = (v * 100 + s) * 10;
                const auto add = [&](const std::vector<float>& heard) { list.push_back(heardAs(embedder, heard)); };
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

// A first-order spectral tilt: y[n] = x[n] - a x[n-1] (a > 0 lifts the highs, a < 0 the lows).
std::vector<float> tilted(std::vector<float> speech, double a) {
    float previous = 0.0f;
    for (float& v : speech) {
        const float current = v;
        v = static_cast<float>(current - a * previous);
        previous = current;
    }
    return speech;
}

// One voice of the broader population: an espeak-ng voice, optionally shifted in pitch by `cents`
// through sox (which moves the formants with it, as a shorter or longer vocal tract would).
struct BroadVoice {
    quorix::test::ConversationVoice voice;
    int cents = 0;
};

// Variants (none of them a test voice's) that lend the broader population its voices.
constexpr const char* kBroadVariants[] = {"Alex", "Alicia", "Andrea", "Andy", "Annie", "Denis", "Diogo", "Gene",
                                          "Henrique", "Hugo", "Jacky", "Lee", "Marco", "Mario", "Michael", "Mike",
                                          "Nguyen", "Storm", "antonio", "edward2", "iven2", "iven3", "iven4", "marcelo",
                                          "miguel", "pablo", "sandro", "steph2", "steph3", "m4", "f3", "m6"};
constexpr std::size_t kBroadVariantCount = std::size(kBroadVariants);

// A private espeak-ng variant: the formant layout (and the rest) of `source` given to klatt
// synthesizer `synthesizer` (1-6).
struct KlattLayout {
    std::string name;
    std::string source;
    int synthesizer = 1;
};

// The first 16 broader variants and every calibration variant with a formant layout of its own, each
// through one of the klatt synthesizers in turn: voices as distinct as their layouts, produced
// another way than their namesakes.
std::vector<std::vector<KlattLayout>> klattLayouts() {
    std::vector<std::vector<KlattLayout>> groups(2);
    for (std::size_t j = 0; j < 16; ++j) {
        const int synthesizer = static_cast<int>(j % 6) + 1;
        groups[0].push_back({"qk" + std::to_string(synthesizer) + kBroadVariants[j], kBroadVariants[j], synthesizer});
    }
    for (const char* variant : kCalibrationVariants) {
        if (std::string_view(variant).starts_with("klatt")) continue;
        const int synthesizer = static_cast<int>(groups[1].size() % 6) + 1;
        groups[1].push_back({"ql" + std::to_string(synthesizer) + variant, variant, synthesizer});
    }
    return groups;
}

// The broader population: groups of voices that differ from the English calibration voices as a
// whole (another language's rules, another synthesizer, another vocal tract length), pitches and
// speeds drawn from a fixed seed.
std::vector<BroadVoice> broadVoices() {
    std::vector<BroadVoice> voices;
    Uniform uniform(12345);
    const auto voice = [&](std::string name, int cents) {
        const int pitch = static_cast<int>(uniform(20, 85));
        const int speed = static_cast<int>(uniform(140, 195));
        voices.push_back({{std::move(name), pitch, speed}, cents});
    };
    std::size_t next = 0;
    for (const char* language : {"de", "fr", "es", "it", "pt", "pl", "nl", "sv"}) {
        for (int j = 0; j < 6; ++j) voice(std::string(language) + "+" + kBroadVariants[(next++ * 7) % kBroadVariantCount], 0);
    }
    for (int j = 0; j < 8; ++j) voice(std::string(j < 4 ? "en+" : "de+") + std::array{"klatt2", "klatt4", "klatt5", "klatt6"}[j % 4], 0);
    for (std::size_t j = 0; j < 8; ++j) voice(std::string("en+") + kBroadVariants[(j * 5 + 3) % kBroadVariantCount], 300);
    for (std::size_t j = 0; j < 8; ++j) voice(std::string("en+") + kBroadVariants[(j * 5 + 1) % kBroadVariantCount], -300);
    for (std::size_t j = 0; j < 10; ++j) voice(std::string("en+") + kBroadVariants[(j * 3 + 2) % kBroadVariantCount], 0);
    for (const auto& group : klattLayouts()) {
        Uniform klattUniform(999);
        for (const auto& layout : group) {
            const int pitch = static_cast<int>(klattUniform(20, 85));
            const int speed = static_cast<int>(klattUniform(140, 195));
            voices.push_back({{"en+" + layout.name, pitch, speed}, 0});
        }
    }
    return voices;
}

// The folder espeak-ng reads its data from (as it reports it).
std::filesystem::path espeakDataFolder() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("espeak-ng --version", "r"), pclose);
    std::string text;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    const auto at = text.find("Data at: ");
    if (at == std::string::npos) throw std::runtime_error("espeak-ng does not say where its data is");
    auto folder = text.substr(at + 9);
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == ' ')) folder.pop_back();
    return folder;
}

// espeak-ng's variants name their synthesizer in one line ("klatt N"): a private copy of its data,
// with variants that give the formant layouts of other variants to the klatt synthesizers, is what
// every espeak-ng run of this program reads (ESPEAK_DATA_PATH). Other voices sound as before. The
// copy leaves out the mbrola voices (not used here): espeak-ng lists at most 350 voices.
void prepareKlattLayouts() {
    const auto root = quorix::test::conversationCacheDirectory() / "calibration-espeak";
    const auto data = root / "espeak-ng-data";
    if (!std::filesystem::exists(data)) {
        const auto partial = root / "partial";
        std::filesystem::remove_all(partial);
        std::filesystem::create_directories(partial);
        std::filesystem::copy(espeakDataFolder(), partial / "espeak-ng-data", std::filesystem::copy_options::recursive);
        std::filesystem::rename(partial / "espeak-ng-data", data);
        std::filesystem::remove_all(partial);
    }
    std::filesystem::remove_all(data / "voices" / "mb");
    const auto variants = data / "voices" / "!v";
    for (const auto& group : klattLayouts()) {
        for (const auto& layout : group) {
            std::ifstream source(variants / layout.source);
            if (!source) throw std::runtime_error("no espeak-ng variant " + layout.source);
            std::string text, line;
            while (std::getline(source, line)) text += (line.starts_with("name ") ? "name " + layout.name : line) + "\n";
            text += "klatt " + std::to_string(layout.synthesizer) + "\n";
            std::ofstream(variants / layout.name) << text;
        }
    }
    setenv("ESPEAK_DATA_PATH", root.c_str(), 1);
}

// The first sentences of the shared list that every voice of the broader population speaks.
constexpr std::size_t kBroadSentencesPerVoice = 20;

// Every sentence of every broader voice clean, through a random room after a random tilt, through a
// random room with white or brown noise at 10-25 dB SNR, and tilted with white noise at 20 dB and a
// level change of -20..+6 dB: all heard as the same voice.
std::vector<std::vector<quorix::CrossRecordingDescriptor>> broadDescriptorsOf(const std::vector<BroadVoice>& voices) {
    using quorix::test::NoiseColour;
    const quorix::VoiceEmbedder embedder;
    std::vector<std::vector<quorix::CrossRecordingDescriptor>> result(voices.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t v = next++; v < voices.size(); v = next++) {
            auto& list = result[v];
            const auto& sentences = quorix::test::conversationSentences();
            Uniform uniform(v * 7919 + 17);
            for (std::size_t s = 0; s < kBroadSentencesPerVoice; ++s) {
                auto speech = quorix::test::synthesizeSpeech(voices[v].voice, sentences[s]);
                if (voices[v].cents != 0) speech = quorix::test::withSoxEffects(speech, {"pitch", std::to_string(voices[v].cents)});
                if (speech.size() < 2 * 16000) continue;
                std::uint64_t seed = (v * 100 + s) * 10 + 5;
                const auto add = [&](const std::vector<float>& heard) { list.push_back(quorix::crossRecordingDescriptor(embedder.comparableStatistics(heard))); };
                add(speech);
                add(quorix::test::throughRoom(tilted(speech, uniform(-0.6, 0.8)), randomRoom(++seed)));
                auto noisyRoom = quorix::test::throughRoom(speech, randomRoom(++seed));
                const double snr = uniform(10.0, 25.0);
                quorix::test::addNoise(noisyRoom, snr, uniform(0.0, 1.0) < 0.5 ? NoiseColour::Brown : NoiseColour::White, ++seed);
                add(noisyRoom);
                auto tiltedNoisy = tilted(speech, uniform(-0.6, 0.8));
                quorix::test::addNoise(tiltedNoisy, 20.0, NoiseColour::White, ++seed);
                quorix::test::changeLevel(tiltedNoisy, uniform(-20.0, 6.0));
                add(tiltedNoisy);
            }
        }
    };
    {
        std::jthread second(work), third(work);
        work();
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


// The conditions each sentence of a calibration voice is heard in, in the order descriptorsOf lists them.
constexpr std::size_t kConditions = 6;
// Of those, the ones that keep the channel: clean and faint coloured noise.
constexpr std::size_t kSameChannelConditions = 2;

// Rows of a discriminant transform: the within-voice spread of the descriptors (one list per voice)
// whitened, then the `dimensions` directions along which the voice means differ most, each scaled to
// its between-voice spread to the power `keep`.
template <std::size_t Size>
Matrix discriminant(const std::vector<std::vector<std::array<float, Size>>>& training, std::size_t dimensions, double keep,
                    std::vector<double>& mean, std::vector<double>& spread) {
    const std::size_t d = Size;
    // Missing values (no pitch) are taken as the voice's own mean, then as the overall mean.
    std::vector<std::vector<double>> means;
    mean.assign(d, 0.0);
    for (const auto& list : training) {
        std::vector<double> sum(d, 0.0), n(d, 0.0);
        for (const auto& descriptor : list) {
            for (std::size_t i = 0; i < d; ++i)
                if (std::isfinite(descriptor[i])) { sum[i] += descriptor[i]; n[i] += 1; }
        }
        auto& m = means.emplace_back(d, 0.0);
        for (std::size_t i = 0; i < d; ++i) m[i] = n[i] > 0 ? sum[i] / n[i] : 0.0;
        for (std::size_t i = 0; i < d; ++i) mean[i] += m[i] / static_cast<double>(training.size());
    }
    Matrix within(d, std::vector<double>(d, 0.0)), between(d, std::vector<double>(d, 0.0));
    double count = 0;
    for (std::size_t s = 0; s < training.size(); ++s) {
        for (const auto& descriptor : training[s]) {
            std::vector<double> v(d);
            for (std::size_t i = 0; i < d; ++i) v[i] = std::isfinite(descriptor[i]) ? descriptor[i] - means[s][i] : 0.0;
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
    Matrix rows(dimensions, std::vector<double>(d, 0.0));
    spread.clear();
    for (std::size_t r = 0; r < dimensions; ++r) {
        const std::size_t k = order[r];
        spread.push_back(bValues[k]);
        const double scale = std::pow(std::max(bValues[k], 1e-9), (keep - 1.0) / 2.0);
        for (std::size_t c = 0; c < d; ++c) {
            for (std::size_t j = 0; j < d; ++j) rows[r][c] += bVectors[j][k] * whiten[j][c] * scale;
        }
    }
    return rows;
}

void printMatrix(const char* name, const char* size, const Matrix& rows) {
    std::printf("inline constexpr std::array<float, %s> %s = {", size, name);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::printf("%s%#.7gf%s", c % 6 == 0 ? "\n    " : " ", rows[r][c], r + 1 < rows.size() || c + 1 < rows[r].size() ? "," : "");
        }
    }
    std::printf("};\n");
}

void printVector(const char* name, const char* size, const std::vector<double>& values) {
    std::printf("inline constexpr std::array<float, %s> %s = {", size, name);
    for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%#.7gf%s", i % 6 == 0 ? "\n    " : " ", values[i], i + 1 < values.size() ? "," : "");
    std::printf("};\n");
}

// The share of the between-voice spread each direction keeps (1 = plain discriminant analysis,
// 0 = every direction weighs the same): within one recording, and across recordings (more
// directions, each weighing more alike).
constexpr double kRecordingKeep = 0.62;
constexpr double kCrossKeep = 0.3;

}  // namespace

// Usage: diarization_voice_calibration > src/engine/diarization/voice_calibration.h
int main() {
    prepareKlattLayouts();
    const auto training = descriptorsOf(calibrationVoices());
    const auto broad = broadDescriptorsOf(broadVoices());
    // Within one recording: the calibration voices clean and in faint noise, descriptors as they are.
    std::vector<std::vector<Descriptor>> sameChannel;
    for (const auto& list : training) {
        auto& kept = sameChannel.emplace_back();
        for (std::size_t x = 0; x < list.size(); ++x)
            if (x % kConditions < kSameChannelConditions) kept.push_back(list[x].raw);
    }
    // Across recordings: every voice in every condition, descriptors as that space reads them.
    std::vector<std::vector<quorix::CrossRecordingDescriptor>> across;
    for (const auto& list : training) {
        auto& converted = across.emplace_back();
        for (const auto& heard : list) converted.push_back(heard.cross);
    }
    across.insert(across.end(), broad.begin(), broad.end());
    std::vector<double> mean, sameChannelMean, bValues, sameChannelValues;
    const auto voiceRows = discriminant(across, kCrossDimensions, kCrossKeep, mean, bValues);
    const auto recordingRows = discriminant(sameChannel, kVoiceDimensions, kRecordingKeep, sameChannelMean, sameChannelValues);

    std::printf("#pragma once\n\n#include \"engine/diarization/voice_statistics.h\"\n\n#include <array>\n\n");
    std::printf("// Generated by bench/diarization/voice_calibration.cpp: discriminant analysis over espeak-ng voices\n"
                "// the tests do not use (%zu English voices; across recordings also %zu voices of other languages'\n"
                "// rules, synthesizers and vocal tract lengths), every sentence clean, in noise at several SNRs and\n"
                "// through random rooms at another level; between-voice spread kept to the power %.2f (%.2f within\n"
                "// one recording).\n",
                training.size(), broad.size(), kCrossKeep, kRecordingKeep);
    std::printf("namespace quorix {\n\n");
    printVector("kDescriptorMean", "kCrossDescriptorSize", mean);
    std::printf("\n// Voices across recordings (the embedding): row r holds the weights of value c of the\n"
                "// cross-recording descriptor in voice dimension r; what rooms, microphones, noise and level change\n"
                "// is left out.\n");
    printMatrix("kVoiceTransform", "kCrossDimensions * kCrossDescriptorSize", voiceRows);
    std::printf("\n// Voices within one recording, where every voice shares the room and the microphone: the same\n"
                "// analysis with only the variation of one voice in one channel (clean and faint noise) left out.\n");
    printVector("kRecordingMean", "kDescriptorSize", sameChannelMean);
    printMatrix("kRecordingTransform", "kVoiceDimensions * kDescriptorSize", recordingRows);
    std::printf("\n}  // namespace quorix\n");
    std::fprintf(stderr, "between-voice spread per direction:");
    for (double value : bValues) std::fprintf(stderr, " %.3g", value);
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
