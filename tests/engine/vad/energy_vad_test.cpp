/*
 * Feeds generated audio to the energy detector and checks its speech decisions, events and state.
 * Blocks of an exactly known level pin down the threshold for a single block, while a synthetic
 * talker with noise laid over it measures error rates over a minute. The detector is const and a
 * stream's history travels in the state: a stream begins with makeState, and the state in one
 * result goes into the next call. The tests write the block length out as 4096 in several places,
 * so a change to the detector's step length has to be carried into them.
 */
#include "engine/vad/energy_vad.h"

#include "engine/vad/silero_vad.h"
#include "engine/vad/vad_model_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorix {
namespace {

// A block of 4096 samples, all zero but one of value 64 * rms, so its root mean square is exactly rms.
std::vector<float> blockWithRms(float rms) {
    std::vector<float> block(4096, 0.0f);
    // The factor is the square root of the block length: (64 * rms)^2 / 4096 = rms^2. For 0.005
    // the spike is 0.32. Multiplying by a power of two adds no rounding, which the case exactly on
    // the floor depends on.
    block[1234] = 64.0f * rms;
    return block;
}

// The case at 0.005 must stay silent and the one at 0.0051 must not, so the comparison with the
// floor is strict. The constant block has an RMS of 0.02, four times the floor, and is still no
// speech, so level alone does not decide. An empty block is a valid input and counts as silence.
TEST(EnergyVad, SpeechIsARootMeanSquareAboveTheFloor) {
    struct Case {
        const char* what;
        std::vector<float> block;
        bool speech;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(4096, 0.0f), false},
        {"exactly the floor", blockWithRms(0.005f), false},
        {"just above the floor", blockWithRms(0.0051f), true},
        {"a steady tone is background, however loud", std::vector<float>(4096, 0.02f), false},
        {"no samples", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new noise floor for each case keeps the result independent of the cases before it.
        NoiseFloor fresh;
        EXPECT_EQ(EnergyVad::isSpeech(c.block, fresh), c.speech);
    }
}

// Talk and pause in turn, two seconds each: syllables of 200 ms (a 140 Hz buzz with its first
// harmonics under a raised-cosine envelope) 50 ms apart, at an RMS of 0.05 while talking.
struct TalkAndPause {
    static constexpr std::size_t kPhase = 32000;
    std::vector<float> samples;

    explicit TalkAndPause(std::size_t seconds) : samples(seconds * 16000, 0.0f) {
        constexpr std::size_t kSyllable = 3200;
        constexpr std::size_t kGap = 800;
        double power = 0.0;
        std::size_t talking = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!isTalk(i)) continue;
            // The position is taken within the phase first, so each talking phase opens with a
            // full syllable. 32000 / 4000 gives exactly eight syllables with their gaps.
            const std::size_t inSyllable = (i % kPhase) % (kSyllable + kGap);
            if (inSyllable >= kSyllable) continue;
            const double t = static_cast<double>(i) / 16000.0;
            // Rises from 0 at the first sample of the syllable to 1 at sample 1600 and falls back
            // to nearly 0, so syllables start and end without a click.
            const double envelope = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(inSyllable) / kSyllable);
            double buzz = 0.0;
            for (int h = 1; h <= 4; ++h) buzz += std::sin(2.0 * M_PI * 140.0 * h * t) / h;
            samples[i] = static_cast<float>(envelope * buzz);
            power += samples[i] * samples[i];
            ++talking;
        }
        // The level is known only once the whole signal exists, hence the second pass. Gaps and
        // pauses are left out of the count, so 0.05 is the RMS within syllables and the talking
        // phase as a whole lies a little lower.
        const double scale = 0.05 / std::sqrt(power / static_cast<double>(talking));
        for (float& sample : samples) sample = static_cast<float>(sample * scale);
    }
    static bool isTalk(std::size_t sample) { return (sample / kPhase) % 2 == 0; }
};

enum class Noise { White, Brown };

// Deterministic noise of the given RMS (a linear congruential source, so every platform hears the same).
void addNoise(std::vector<float>& samples, Noise kind, double rms) {
    std::uint64_t state = 12345;
    std::vector<double> noise(samples.size());
    double brown = 0.0;
    double power = 0.0;
    for (double& value : noise) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits of the state scaled by 2^-53 give a value in [0, 1). Stretching it to
        // about -1.732 to 1.732 gives uniform noise with mean 0 and variance close to 1.
        const double white = static_cast<double>(state >> 11) * 0x1.0p-53 * 3.4641 - 1.7320;
        // A running sum of the white noise puts most of the power at low frequencies; the factor
        // 0.998 leaks the sum away so that it cannot drift without bound.
        brown = 0.998 * brown + white;
        value = kind == Noise::White ? white : brown;
        power += value * value;
    }
    // Both kinds are scaled by their measured power, so the requested RMS holds over the whole
    // signal although the brown sum is far larger than the white values.
    const double scale = rms / std::sqrt(power / static_cast<double>(noise.size()));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>(scale * noise[i]);
}

// In steady noise above the absolute level the pauses are told from the talk by the noise floor:
// an absolute level alone would take every block for speech from 20 dB SNR down.
TEST(EnergyVad, TellsPausesFromTalkInSteadyNoise) {
    struct Case {
        double snrDb;
        Noise noise;
        double maxPausesTakenForSpeech;
        double minTalkFound;
    };
    // At 30, 20, 10 and 0 dB the noise RMS is about 0.0016, 0.005, 0.0158 and 0.05. At 0 dB the
    // noise is as strong as the syllables, so no talk has to be found there, but pauses must still
    // not be taken for speech.
    const Case cases[] = {
        {30.0, Noise::White, 0.05, 0.95}, {20.0, Noise::White, 0.05, 0.9}, {10.0, Noise::White, 0.05, 0.8},
        {10.0, Noise::Brown, 0.05, 0.8},  {0.0, Noise::White, 0.05, 0.0},
    };
    const EnergyVad vad;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.snrDb << " dB, " << (c.noise == Noise::White ? "white" : "brown"));
        TalkAndPause audio(60);
        addNoise(audio.samples, c.noise, 0.05 / std::pow(10.0, c.snrDb / 20.0));
        const auto result = vad.process(vad.makeState(), audio.samples);
        ASSERT_TRUE(result);
        int pauses = 0, pausesTakenForSpeech = 0, talk = 0, talkFound = 0;
        for (std::size_t step = 0; step < result->stepProbabilities.size(); ++step) {
            const std::size_t first = step * EnergyVad::kStepSamples;
            const std::size_t last = first + EnergyVad::kStepSamples - 1;
            // Steps of 4096 do not divide a phase of 32000. Step 7 covers samples 28672 to 32767
            // and crosses the change at 32000, so it has no single right answer and is not
            // counted.
            if (TalkAndPause::isTalk(first) != TalkAndPause::isTalk(last)) continue;  // straddles a change
            const bool speech = result->stepProbabilities[step] > 0.5f;
            if (TalkAndPause::isTalk(first)) {
                ++talk;
                talkFound += speech;
            } else {
                ++pauses;
                pausesTakenForSpeech += speech;
            }
        }
        EXPECT_LE(pausesTakenForSpeech, c.maxPausesTakenForSpeech * pauses) << pausesTakenForSpeech << " of " << pauses;
        EXPECT_GE(talkFound, c.minTalkFound * talk) << talkFound << " of " << talk;
    }
}

// Of the five blocks, the second, third and fifth are speech. An event carries the first sample of
// the block that changed the decision, and the second loud block in a row adds no event. The
// position counts judged samples only: 20480, with the 100 loud samples at the end held as pending
// and without effect on the result.
TEST(EnergyVad, ReportsEachChangeAtTheBlockWhereItHappens) {
    const EnergyVad vad;
    std::vector<float> audio;
    for (float rms : {0.0f, 0.01f, 0.01f, 0.001f, 0.02f}) {
        const auto block = blockWithRms(rms);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    audio.resize(audio.size() + 100, 0.5f);  // an unfinished block waits for more audio

    const auto result = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stepProbabilities, (std::vector<float>{0, 1, 1, 0, 1}));
    EXPECT_EQ(result->events, (std::vector<VadEvent>{{VadEventKind::SpeechStart, 4096},
                                                     {VadEventKind::SpeechEnd, 3 * 4096},
                                                     {VadEventKind::SpeechStart, 4 * 4096}}));
    EXPECT_TRUE(result->state.speaking());
    EXPECT_EQ(result->state.position(), 5 * 4096);
    EXPECT_EQ(result->state.pendingSamples(), 100u);
}

TEST(EnergyVad, GivesTheSameStepsHoweverTheAudioIsSplit) {
    const EnergyVad vad;
    std::vector<float> audio(40000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // The signal switches every 6000 samples, which is no multiple of the block length, so
        // some blocks hold both silence and tone.
        audio[i] = (i / 6000) % 2 == 1 ? 0.02f * std::sin(0.05f * static_cast<float>(i)) : 0.0f;
    }
    const auto whole = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(whole);
    // One sample at a time, a size that does not divide a block, and one sample less and more than
    // a block. With 777 the last part is 373 samples long.
    for (std::size_t split : {1u, 777u, 4095u, 4097u}) {
        SCOPED_TRACE(split);
        VadState state = vad.makeState();
        std::vector<float> probabilities;
        std::vector<VadEvent> events;
        for (std::size_t at = 0; at < audio.size(); at += split) {
            const auto part = vad.process(state, std::span(audio).subspan(at, std::min(split, audio.size() - at)));
            ASSERT_TRUE(part);
            probabilities.insert(probabilities.end(), part->stepProbabilities.begin(), part->stepProbabilities.end());
            events.insert(events.end(), part->events.begin(), part->events.end());
            state = part->state;
        }
        EXPECT_EQ(probabilities, whole->stepProbabilities);
        EXPECT_EQ(events, whole->events);
    }
}

TEST(EnergyVad, RefusesAStateItDidNotMake) {
    const EnergyVad vad;
    // A full block, so a step is due and a call has no reason other than the state to fail.
    const std::vector<float> audio(4096, 0.1f);
    EXPECT_FALSE(vad.process(VadState{}, audio));
    const auto network = SileroVad::fromBytes(test::TestVadModel::small().bytes());
    ASSERT_TRUE(network);
    EXPECT_FALSE(vad.process((*network)->makeState(), audio));
    EXPECT_FALSE((*network)->process(vad.makeState(), audio));
}

// Bad samples are no error: the call succeeds, the block still yields its one step, and that step
// is silent.
TEST(EnergyVad, TakesNonFiniteSamplesAsSilence) {
    const EnergyVad vad;
    std::vector<float> audio(4096, std::numeric_limits<float>::quiet_NaN());
    audio[7] = std::numeric_limits<float>::infinity();
    const auto result = vad.process(vad.makeState(), audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stepProbabilities, std::vector<float>{0.0f});
    EXPECT_TRUE(result->events.empty());
}

}  // namespace
}  // namespace quorix
