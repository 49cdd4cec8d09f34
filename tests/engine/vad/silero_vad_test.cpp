/*
 * Checks the neural voice detector as a stream processor and the network beneath it. The stream
 * tests push audio through runInParts, which hands the returned state to the next call, and
 * compare runs that must give identical results. The network tests call the forward pass directly
 * with their own h and c vectors and compare the two kernels, and single steps with batches. Tests
 * of detection quality need the trained model, and one also needs speech tools; they skip where
 * these are absent, while the other tests can run on generated weights.
 */
#include "engine/vad/silero_vad.h"

#include "engine/vad/silero_model_file.h"

#include "engine/vad/vad_model_writer.h"
#include "support/components.h"
#include "support/speech_clips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

namespace quorix {
namespace {

constexpr const char* kModelFile = "silero-vad-v6.2.0.ggml.bin";

// Steps and events of one stream, gathered over however many calls it took.
struct StreamRun {
    std::vector<float> probabilities;
    std::vector<VadEvent> events;
    // The state after the last successful call, so a test can read the position and pending
    // samples or continue the stream from it.
    VadState state;
};

// Part sizes are used in turn and start over until the audio is used up: {3, 7000, 64, 129} begins
// parts at 0, 3, 7003, 7067 and 7196. The list must not be empty and must hold a size above 0, or
// the loop could not advance. A refused call is recorded as a failure and ends the run with what
// was gathered so far.
StreamRun runInParts(const VoiceDetector& vad, std::span<const float> audio, const std::vector<std::size_t>& parts) {
    StreamRun run{{}, {}, vad.makeState()};
    std::size_t at = 0;
    for (std::size_t i = 0; at < audio.size(); ++i) {
        const std::size_t size = std::min(parts[i % parts.size()], audio.size() - at);
        auto result = vad.process(run.state, audio.subspan(at, size));
        EXPECT_TRUE(result) << result.error();
        if (!result) {
            return run;
        }
        run.probabilities.insert(run.probabilities.end(), result->stepProbabilities.begin(),
                                 result->stepProbabilities.end());
        run.events.insert(run.events.end(), result->events.begin(), result->events.end());
        run.state = std::move(result->state);
        at += size;
    }
    return run;
}

// Noise throughout, with a tone in two of every three stretches of 7000 samples: off up to 6999,
// on from 7000 to 20999, then off again. The seed changes the noise alone, and 7000 is no multiple
// of 512, so the first switch falls inside a step.
std::vector<float> noisyTones(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool loud = (i / 7000) % 3 != 0;
        audio[i] = noise(random) + (loud ? 0.3f * std::sin(0.07f * static_cast<float>(i)) : 0.0f);
    }
    return audio;
}

// Returns null both when the model is absent and when it fails to load. The second case also
// records a failure, so a caller that skips on null does not hide a broken file.
std::unique_ptr<SileroVad> trainedDetector() {
    const std::string path = test::sharedModelPath(kModelFile);
    if (path.empty()) {
        return nullptr;
    }
    auto vad = SileroVad::load(path);
    EXPECT_TRUE(vad) << vad.error().message;
    return vad ? std::move(*vad) : nullptr;
}

// Covers whole steps (4096 and 512), single samples, sizes just below and above a step, and a mix
// in which one part spans many steps while others complete none.
const std::vector<std::vector<std::size_t>> kSplits = {
    {4096}, {512}, {1}, {511, 513}, {1000}, {4095}, {3, 7000, 64, 129},
};

TEST(SileroVad, GivesTheSameStepsHoweverTheAudioIsSplit) {
    auto generated = SileroVad::fromBytes(test::TestVadModel::small(8, 3).bytes());
    ASSERT_TRUE(generated) << generated.error().message;
    std::vector<std::pair<std::string, std::unique_ptr<SileroVad>>> detectors;
    detectors.emplace_back("generated weights", std::move(*generated));
    if (auto trained = trainedDetector()) {
        detectors.emplace_back("trained weights", std::move(trained));
    }
    const std::vector<float> audio = noisyTones(50'000, 11);
    for (const auto& [name, vad] : detectors) {
        SCOPED_TRACE(name);
        const StreamRun whole = runInParts(*vad, audio, {audio.size()});
        // 50000 samples make 97 steps and leave 336 pending, so the end of the stream is also
        // compared with a step unfinished.
        ASSERT_EQ(whole.probabilities.size(), audio.size() / 512);
        for (const auto& parts : kSplits) {
            SCOPED_TRACE(testing::Message() << "first part " << parts.front());
            const StreamRun split = runInParts(*vad, audio, parts);
            EXPECT_EQ(split.probabilities, whole.probabilities);
            EXPECT_EQ(split.events, whole.events);
            EXPECT_EQ(split.state.position(), whole.state.position());
            EXPECT_EQ(split.state.pendingSamples(), audio.size() % 512);
        }
    }
}

// The detector is shared and const, so two streams may use it in turn as long as each keeps its
// own state.
TEST(SileroVad, CarriesItsMemoryInTheStateAlone) {
    auto made = SileroVad::fromBytes(test::TestVadModel::small(8, 5).bytes());
    ASSERT_TRUE(made);
    const SileroVad& vad = **made;
    const std::vector<float> first = noisyTones(8192, 1);
    const std::vector<float> second = noisyTones(8192, 2);

    // Two streams interleaved on one detector give what each gives alone.
    const StreamRun aloneA = runInParts(vad, first, {4096});
    const StreamRun aloneB = runInParts(vad, second, {4096});
    VadState a = vad.makeState();
    VadState b = vad.makeState();
    std::vector<float> interleavedA;
    std::vector<float> interleavedB;
    // Each part is 8 whole steps, so both streams switch with no samples pending and differ in
    // nothing but their noise and history.
    for (std::size_t at = 0; at < first.size(); at += 4096) {
        auto ra = vad.process(a, std::span(first).subspan(at, 4096));
        auto rb = vad.process(b, std::span(second).subspan(at, 4096));
        ASSERT_TRUE(ra && rb);
        interleavedA.insert(interleavedA.end(), ra->stepProbabilities.begin(), ra->stepProbabilities.end());
        interleavedB.insert(interleavedB.end(), rb->stepProbabilities.begin(), rb->stepProbabilities.end());
        a = ra->state;
        b = rb->state;
    }
    EXPECT_EQ(interleavedA, aloneA.probabilities);
    EXPECT_EQ(interleavedB, aloneB.probabilities);

    // The same batch after different history gives different probabilities: the state is carried.
    const auto fresh = vad.process(vad.makeState(), std::span(second).subspan(0, 4096));
    // The audio is the same as in the call before and both states stand on a step boundary, so the
    // difference comes from what the state remembers and not from shifted steps.
    const auto carried = vad.process(aloneA.state, std::span(second).subspan(0, 4096));
    ASSERT_TRUE(fresh && carried);
    EXPECT_NE(fresh->stepProbabilities, carried->stepProbabilities);
    // Processing does not change the state handed in.
    const auto again = vad.process(aloneA.state, std::span(second).subspan(0, 4096));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stepProbabilities, carried->stepProbabilities);
}

TEST(SileroVad, TakesNonFiniteSamplesAsZero) {
    auto made = SileroVad::fromBytes(test::TestVadModel::small(8, 7).bytes());
    ASSERT_TRUE(made);
    std::vector<float> clean = noisyTones(8192, 4);
    std::vector<float> broken = clean;
    // The 600 samples touch steps 1, 2 and 3 but fill only step 2, so bad values are also tried
    // beside good ones. The results must equal those for zeros in all steps, including the later
    // ones, which a NaN left in the carried memory would spoil.
    for (std::size_t i = 1000; i < 1600; ++i) {
        clean[i] = 0.0f;
        broken[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
    }
    const StreamRun expected = runInParts(**made, clean, {4096});
    const StreamRun actual = runInParts(**made, broken, {4096});
    EXPECT_EQ(actual.probabilities, expected.probabilities);
    for (float p : actual.probabilities) {
        EXPECT_TRUE(std::isfinite(p));
    }
}

// The two kernels may round differently, so they are compared within a tolerance. Each keeps its
// own h and c over all 40 steps, which lets small differences build up as they would in a stream
// instead of starting afresh at each step.
TEST(SileroNetwork, BaselineAndFastestPassesAgree) {
    std::vector<std::pair<std::string, std::vector<std::byte>>> models;
    models.emplace_back("generated weights", test::TestVadModel::small(24, 8).bytes());
    if (const std::string path = test::sharedModelPath(kModelFile); !path.empty()) {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The stream iterator yields char, while the parser takes std::byte, hence the copy.
        std::vector<std::byte> bytes(raw.size());
        std::memcpy(bytes.data(), raw.data(), raw.size());
        models.emplace_back("trained weights", std::move(bytes));
    }
    const std::vector<float> audio = noisyTones(40 * 512 + 64, 12);
    for (const auto& [name, bytes] : models) {
        SCOPED_TRACE(name);
        const auto model = parseSileroModel(bytes);
        ASSERT_TRUE(model) << model.error().message;
        const SileroNetwork& net = model->network;
        SileroNetwork::Scratch scratch;
        // The scratch is prepared once, before the first step, and then used by both kernels in
        // turn. What a stream must remember belongs in h and c, because the other kernel's pass
        // overwrites or reuses the scratch in between.
        net.prepare(scratch);
        const auto hidden = static_cast<std::size_t>(net.lstmHidden);
        std::vector<float> h1(hidden, 0.0f), c1(hidden, 0.0f), h2(hidden, 0.0f), c2(hidden, 0.0f);
        for (std::size_t step = 0; step < 40; ++step) {
            // The audio is 64 samples longer than 40 steps, so even the last step has 576 samples
            // from its start.
            const float* input = audio.data() + step * 512;
            const float fastest = net.step(input, h1.data(), c1.data(), scratch, SileroNetwork::Kernel::Fastest);
            const float baseline = net.step(input, h2.data(), c2.data(), scratch, SileroNetwork::Kernel::Baseline);
            // Stops at the first step that differs, since later ones start from memory that has
            // already drifted.
            ASSERT_NEAR(fastest, baseline, 1e-4f) << "step " << step;
        }
        for (std::size_t j = 0; j < hidden; ++j) {
            EXPECT_NEAR(h1[j], h2[j], 1e-3f);
        }
    }
}

// Several steps of a stream run through the network together; each must come out exactly as when
// the steps run one by one, for both builds of the forward pass and any number of steps per call
// (whole and partial blocks of the four rows a product takes at once).
TEST(SileroNetwork, StepsRunTogetherGiveTheBitsOfStepsRunOneByOne) {
    const auto model = parseSileroModel(test::TestVadModel::small(24, 8).bytes());
    ASSERT_TRUE(model) << model.error().message;
    const SileroNetwork& net = model->network;
    const std::vector<float> audio = noisyTones(40 * 512 + 64, 5);
    for (const auto kernel : {SileroNetwork::Kernel::Fastest, SileroNetwork::Kernel::Baseline}) {
        // With blocks of four rows, 1 and 3 give a partial block, 4 a whole one, and 5 a whole one
        // and a remainder.
        for (const int count : {1, 3, 4, 5, SileroNetwork::kBatchSteps}) {
            SCOPED_TRACE(testing::Message() << (kernel == SileroNetwork::Kernel::Fastest ? "fastest" : "baseline")
                                            << ", " << count << " steps per call");
            SileroNetwork::Scratch scratch;
            net.prepare(scratch);
            const auto hidden = static_cast<std::size_t>(net.lstmHidden);
            std::vector<float> h1(hidden, 0.0f), c1(hidden, 0.0f), h2(hidden, 0.0f), c2(hidden, 0.0f);
            // No probability is -1, so a step that the batched call failed to write shows up in
            // the comparison.
            std::vector<float> alone, together(40, -1.0f);
            for (std::size_t step = 0; step < 40; ++step) {
                alone.push_back(net.step(audio.data() + step * 512, h1.data(), c1.data(), scratch, kernel));
            }
            for (std::size_t first = 0; first < 40; first += static_cast<std::size_t>(count)) {
                // The last call may be shorter: at 3 steps per call, 40 steps make 13 full calls
                // and one of a single step.
                const int steps = std::min(count, static_cast<int>(40 - first));
                net.steps(audio.data() + first * 512, steps, h2.data(), c2.data(), together.data() + first, scratch, kernel);
            }
            // Equality is exact here, unlike between kernels, because both runs use the same
            // kernel and grouping must not change even the rounding. Comparing h and c as well
            // shows that the next call would start from the same memory.
            EXPECT_EQ(together, alone);
            EXPECT_EQ(h2, h1);
            EXPECT_EQ(c2, c1);
        }
    }
}

// The model bytes are valid, so the refusal comes from the options. It is reported when the
// detector is made, before any audio, and through the same error type as a bad file.
TEST(SileroVad, RefusesBadOptions) {
    VadOptions options = VadOptions::defaults();
    options.negativeThreshold = 0.9f;
    const auto vad = SileroVad::fromBytes(test::TestVadModel::small().bytes(), options);
    ASSERT_FALSE(vad);
    EXPECT_EQ(vad.error().kind, VadModelError::Kind::BadOptions);
}

TEST(SileroVad, MarksSpeechAndNotSilenceInASpokenClip) {
    auto vad = trainedDetector();
    if (!vad) {
        GTEST_SKIP() << kModelFile << " is not in the shared model folder";
    }
    if (!test::speechToolsAvailable()) {
        GTEST_SKIP() << "espeak-ng and sox are needed to speak the test clip";
    }
    const auto clip = test::makeSpeechClip({
        {"Good morning everyone, thank you for joining the weekly planning meeting.", 1.5},
        {"First we will look at the release schedule.", 0.8},
        {"Then each team gives a short update on what they finished last week.", 2.5},
        {"Please keep your notes brief.", 1.2},
    });
    ASSERT_TRUE(clip) << clip.error();

    // Speech state per 512-sample step from the events, fed in the service's 4096-sample batches.
    const StreamRun run = runInParts(*vad, clip->samples, {4096});
    bool speaking = false;
    std::size_t nextEvent = 0;
    int judged = 0;
    int agreed = 0;
    int speechSteps = 0;
    int speechHits = 0;
    const std::int64_t margin = 1600;  // 100 ms either side of each boundary is not judged
    for (std::size_t step = 0; step < run.probabilities.size(); ++step) {
        const auto begin = static_cast<std::int64_t>(step * 512);
        // Applies the events up to the start of this step, possibly more than one. It relies on
        // the events being in order of their sample, and speaking then holds until the next event.
        while (nextEvent < run.events.size() && run.events[nextEvent].sample <= begin) {
            speaking = run.events[nextEvent].kind == VadEventKind::SpeechStart;
            ++nextEvent;
        }
        // A step is judged by its middle sample: step 10 starts at 5120 and is compared with the
        // clip at 5376.
        const std::int64_t middle = begin + 256;
        if (clip->distanceToBoundary(middle) < margin) {
            continue;
        }
        const bool truth = clip->isSpeech(middle);
        ++judged;
        agreed += truth == speaking ? 1 : 0;
        speechSteps += truth ? 1 : 0;
        speechHits += truth && speaking ? 1 : 0;
    }
    // 300 steps are 9.6 seconds of audio, enough that the percentages below mean something.
    ASSERT_GT(judged, 300);
    EXPECT_GT(agreed, judged * 9 / 10) << agreed << " of " << judged << " steps agree";
    // Speech has a limit of its own because good agreement on long pauses could otherwise make up
    // for missed speech. With 200 speech steps, more than 180 must be found.
    EXPECT_GT(speechHits, speechSteps * 9 / 10) << speechHits << " of " << speechSteps << " speech steps found";

    // Every sentence starts speech near its beginning, and the clip ends in silence.
    for (const test::SpeechInterval& sentence : clip->speech) {
        const bool started = std::any_of(run.events.begin(), run.events.end(), [&](const VadEvent& e) {
            return e.kind == VadEventKind::SpeechStart && std::abs(e.sample - sentence.begin) <= 3200;
        });
        EXPECT_TRUE(started) << "no speech start within 200 ms of " << sentence.begin;
    }
    // The last stretch of speech must have been closed by an end event before the audio ran out.
    EXPECT_FALSE(run.state.speaking());
}

TEST(SileroVad, StaysQuietOnSilenceAndSteadyNoise) {
    auto vad = trainedDetector();
    if (!vad) {
        GTEST_SKIP() << kModelFile << " is not in the shared model folder";
    }
    std::mt19937 random(9);
    std::normal_distribution<float> hiss(0.0f, 0.003f);
    std::vector<float> audio(5 * 16000, 0.0f);
    // The first 40000 samples stay at exact zero and the rest is hiss, so the step from silence to
    // noise is tested as well and must not count as a start of speech.
    for (std::size_t i = audio.size() / 2; i < audio.size(); ++i) {
        audio[i] = hiss(random);
    }
    const StreamRun run = runInParts(*vad, audio, {4096});
    EXPECT_TRUE(run.events.empty());
    // Stricter than the absence of events: a single step at 0.5 or above fails even if no event
    // came of it.
    EXPECT_LT(*std::max_element(run.probabilities.begin(), run.probabilities.end()), 0.5f);
}

}  // namespace
}  // namespace quorix
