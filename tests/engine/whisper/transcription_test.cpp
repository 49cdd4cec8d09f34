/*
 * Runs the encoder, the decoder and the whole transcription on a small generated model. The
 * fixture writes that model to a temporary folder and loads it, and its tests are skipped when the
 * shared header is absent. Since the weights carry no meaning, the tests expect no particular
 * words: they compare runs with each other, check the structure of segments, or check error codes.
 * The tests that drive WhisperEncoder and WhisperDecoder directly hold a SingleThreadedBlas
 * meanwhile; the others go through WhisperContext.
 */
#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_context.h"
#include "engine/whisper/whisper_decoder.h"
#include "engine/whisper/whisper_encoder.h"
#include "engine/whisper/workspace.h"

#include "support/components.h"
#include "test_model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <numbers>
#include <thread>

namespace quorix::whisper {
namespace {

// Speech-like test audio: tones that glide and pause, with a little deterministic noise.
std::vector<float> testAudio(double seconds) {
    // 16000 samples per second, so 12 seconds give 192000.
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    uint32_t noise = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // In every 2.5 seconds the tone sounds for 1.8 and rests for 0.7. The noise below goes on
        // through the rests, so they are quiet but not all zero.
        const double envelope = std::fmod(t, 2.5) < 1.8 ? 1.0 : 0.0;
        // Unsigned arithmetic wraps modulo 2^32, and the start value is fixed, so equal durations
        // give equal samples. The upper 24 bits divided by 2^23, less one, lie in [-1, 1).
        noise = noise * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(envelope * 0.3 * std::sin(2.0 * std::numbers::pi * (180.0 + 40.0 * std::sin(t)) * t) +
                                        0.01 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0));
    }
    return samples;
}

// Each test gets a model file of its own in its own folder, so tests may add further files there
// without meeting those of another test.
class TranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here, like a failed assertion below, also keeps the test body from running, so
        // tests can use model_ without checking it.
        if (!test::writeTestModel(QUORIX_SHARED_MODELS_DIR, path(), spec_)) {
            GTEST_SKIP() << "shared model header " << spec_.header << " is absent";
        }
        auto model = WhisperModel::load(path());
        ASSERT_TRUE(model.has_value()) << model.error().message;
        model_ = *model;
    }

    std::string path() const { return folder_.file("model.bin"); }
    void expectIdenticalAcrossThreads(const std::shared_ptr<const WhisperModel>& model);

    static DecodingOptions options() {
        DecodingOptions o = DecodingOptions::defaults();
        o.sampleLength = 40;
        // Generated weights say nothing useful: keep the decoder from stopping at once.
        o.suppressBlank = true;
        return o;
    }

    test::TestModelSpec spec_;
    // Declared before model_ and therefore destroyed after it: the fixture lets go of the model
    // before its file is deleted.
    test::TemporaryFolder folder_;
    std::shared_ptr<const WhisperModel> model_;
};

TEST_F(TranscriptionTest, EncoderOutputIsBitIdenticalAcrossThreadCounts) {
    // encode receives a bare pointer, so the buffer has to match the model's mel bins times 3000
    // frames.
    std::vector<float> mel(80 * 3000);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    std::vector<std::vector<float>> outputs;
    const SingleThreadedBlas blas;
    // The run on one thread is the reference for the other two.
    for (int threads : {1, 4, 3}) {
        ThreadPool pool(threads);
        WhisperEncoder encoder(*model_, pool);
        outputs.push_back(encoder.encode(mel.data()));
    }
    // Exact equality on purpose: work divided so that floats are summed in another order would
    // round differently and fail here.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST_F(TranscriptionTest, CachedStepByStepDecodingMatchesOneFullPass) {
    std::vector<float> mel(80 * 3000);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::cos(static_cast<double>(i) * 0.011));
    const SingleThreadedBlas blas;
    ThreadPool pool(3);
    WhisperEncoder encoder(*model_, pool);
    WhisperDecoder decoder(*model_, pool);
    decoder.setAudio(encoder.encode(mel.data()));

    // In the layout of this vocabulary 50257 starts a transcript and 50363 is the first timestamp;
    // the rest are arbitrary valid ids.
    const std::vector<int> tokens = {50257, 50363, 440, 2068, 7586, 21831, 11, 50300};
    const int nVocab = model_->hparams().nVocab;
    std::vector<float> full;
    std::vector<int> allRows(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) allRows[i] = static_cast<int>(i);
    // Asks for the logits of every position, so full holds one row of nVocab values per token, and
    // row t starts at t * nVocab.
    decoder.forward(tokens, allRows, full);
    ASSERT_EQ(decoder.length(), static_cast<int>(tokens.size()));

    // Prefill two tokens, then one token at a time through the key/value cache.
    decoder.reset();
    // The audio is not set again, so this relies on reset() dropping the decoded tokens but
    // keeping the encoded audio.
    std::vector<float> step;
    const int firstTwoRows[] = {0, 1};
    decoder.forward(std::span<const int>(tokens.data(), 2), firstTwoRows, step);
    // A batch of another size may round differently, hence a tolerance in place of equality.
    for (size_t i = 0; i < 2 * static_cast<size_t>(nVocab); ++i) ASSERT_NEAR(step[i], full[i], 1e-3) << i;
    for (size_t t = 2; t < tokens.size(); ++t) {
        // Row numbers count within the tokens of this call, so a single token is always row 0 even
        // though its position is t.
        const int row[] = {0};
        decoder.forward(std::span<const int>(tokens.data() + t, 1), row, step);
        // Keeping the largest difference gives one message per position instead of one per
        // vocabulary entry.
        double worst = 0.0;
        for (int v = 0; v < nVocab; ++v) {
            worst = std::max(worst, static_cast<double>(std::abs(step[static_cast<size_t>(v)] -
                                                                 full[t * static_cast<size_t>(nVocab) + static_cast<size_t>(v)])));
        }
        EXPECT_LT(worst, 1e-3) << "position " << t;
    }
}

TEST_F(TranscriptionTest, EncoderAndDecoderSharingAWorkspaceComputeWhatSeparateOnesDo) {
    // Two windows in turn through one workspace: encoding the second overwrites the caches of the
    // first, and each window's logits must still be those of an encoder and a decoder of their own.
    std::vector<float> mels[2];
    for (int w = 0; w < 2; ++w) {
        mels[w].resize(80 * 3000);
        for (size_t i = 0; i < mels[w].size(); ++i) {
            // The factors 0.013 and 0.033 make the windows differ, so data left over from the
            // first would show in the second.
            mels[w][i] = static_cast<float>(std::sin(static_cast<double>(i) * (0.013 + 0.02 * w)));
        }
    }
    const std::vector<int> tokens = {50257, 50363, 440, 2068};
    // The first and last of the four prefilled tokens.
    const int rows[] = {0, 3};
    const int row[] = {0};
    const int next = 7586;
    const SingleThreadedBlas blas;
    ThreadPool pool(3);
    // The order matters: the audio must be set before any token is decoded, and the step continues
    // from the cache the prefill leaves. The result joins two prefill rows and one step row.
    auto decode = [&](WhisperEncoder& encoder, WhisperDecoder& decoder, const std::vector<float>& mel) {
        std::vector<float> prefill;
        std::vector<float> step;
        decoder.setAudio(encoder.encode(mel.data()));
        decoder.forward(tokens, rows, prefill);
        decoder.forward(std::span<const int>(&next, 1), row, step);
        prefill.insert(prefill.end(), step.begin(), step.end());
        return prefill;
    };
    // Declared before its two users, so it outlives them.
    Workspace shared;
    WhisperEncoder sharingEncoder(*model_, pool, shared);
    WhisperDecoder sharingDecoder(*model_, pool, shared);
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(testing::Message() << "window " << w);
        // New for each window, while the sharing pair lives through both; only that pair can carry
        // something over from one window to the next.
        WhisperEncoder encoder(*model_, pool);
        WhisperDecoder decoder(*model_, pool);
        EXPECT_EQ(decode(sharingEncoder, sharingDecoder, mels[w]), decode(encoder, decoder, mels[w]));
    }
}

TEST_F(TranscriptionTest, TokensAreIdenticalAcrossThreadCountsAndRuns) {
    // A second model with half-precision matrices, as its weights may be handled by different code
    // than single-precision ones.
    test::TestModelSpec halfSpec = spec_;
    halfSpec.f16 = true;
    ASSERT_TRUE(test::writeTestModel(QUORIX_SHARED_MODELS_DIR, folder_.file("half.bin"), halfSpec));
    auto halfModel = WhisperModel::load(folder_.file("half.bin"));
    ASSERT_TRUE(halfModel.has_value()) << halfModel.error().message;
    for (const auto& model : {model_, *halfModel}) {
        // Comparing the pointers tells which of the two models is in use.
        SCOPED_TRACE(model == model_ ? "f32 weights" : "f16 weights");
        expectIdenticalAcrossThreads(model);
    }
}

// A failed assertion leaves this helper alone, so the caller still goes on to its next model.
void TranscriptionTest::expectIdenticalAcrossThreads(const std::shared_ptr<const WhisperModel>& model) {
    const std::vector<float> audio = testAudio(12.0);
    std::vector<TranscriptionResult> results;
    // Four threads appear twice: the repeat checks one run against another, while 3 and 4 are
    // checked against a single thread.
    for (int threads : {1, 4, 4, 3}) {
        WhisperContext context(model, ContextParams{threads});
        DecodingOptions o = options();
        // Allows retries at a raised temperature, so any such attempt has to repeat exactly as
        // well.
        o.temperatureFallbackCount = 2;
        auto result = context.transcribe(audio, o);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        results.push_back(*result);
    }
    // Without segments the loops below would compare nothing and pass.
    ASSERT_FALSE(results[0].segments.empty());
    for (size_t r = 1; r < results.size(); ++r) {
        // Has to hold before the segments of both results are indexed together.
        ASSERT_EQ(results[r].segments.size(), results[0].segments.size());
        EXPECT_EQ(results[r].text, results[0].text);
        for (size_t s = 0; s < results[0].segments.size(); ++s) {
            EXPECT_EQ(results[r].segments[s].tokens, results[0].segments[s].tokens);
            EXPECT_EQ(results[r].segments[s].start, results[0].segments[s].start);
            EXPECT_EQ(results[r].segments[s].avgLogProb, results[0].segments[s].avgLogProb);
        }
    }
}

TEST_F(TranscriptionTest, SegmentsFollowTheTimestampRulesOverSlidingWindows) {
    const std::vector<float> audio = testAudio(75.0);
    WhisperContext context(model_, ContextParams{4});
    std::vector<float> fractions;
    TranscriptionCallbacks callbacks;
    callbacks.userData = &fractions;
    // The lambda captures nothing, so the vector reaches it through userData.
    callbacks.progress = [](float fraction, void* user) { static_cast<std::vector<float>*>(user)->push_back(fraction); };
    DecodingOptions o = options();
    // Leaves timestamps in the segments' text, which the check for a leading <| below depends on.
    o.skipSpecialTokens = false;
    const auto result = context.transcribe(audio, o, callbacks);
    ASSERT_TRUE(result.has_value()) << result.error().message;

    const WhisperTokenizer& tokenizer = context.tokenizer();
    // A window spans 30 seconds, so 75 seconds need three. Stopping here also keeps back() off an
    // empty vector.
    ASSERT_GE(fractions.size(), 3u) << "75 seconds take at least three windows";
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f);
    // Progress must rise strictly: a value reported twice fails.
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GT(fractions[i], fractions[i - 1]);

    std::string joined;
    float previousStart = 0.0f;
    for (const TranscriptionSegment& s : result->segments) {
        EXPECT_GE(s.start, previousStart);
        EXPECT_LE(s.start, s.end);
        EXPECT_LE(s.end, 75.0f);
        previousStart = s.start;
        ASSERT_FALSE(s.tokens.empty());
        EXPECT_GE(s.tokens.front(), tokenizer.timestampBegin()) << "every segment opens with a timestamp";
        EXPECT_TRUE(s.text.starts_with("<|")) << s.text;
        // A timestamp pair with two or more tokens after it is rejected. In a segment of six
        // tokens a pair at 2 and 3 fails at i = 4, because 5 < 6, while one at 3 and 4 passes at i
        // = 5.
        for (size_t i = 2; i < s.tokens.size(); ++i) {
            const bool pair = s.tokens[i - 1] >= tokenizer.timestampBegin() && s.tokens[i - 2] >= tokenizer.timestampBegin();
            EXPECT_FALSE(pair && i + 1 < s.tokens.size()) << "a timestamp pair ends a segment";
        }
        for (int t : s.tokens) EXPECT_NE(t, tokenizer.endOfText());
        joined += tokenizer.decode(s.tokens);
    }
    // decode drops special tokens, so the full text is expected without timestamps even though the
    // segments' text shows them.
    EXPECT_EQ(result->text, joined);
}

// A threshold without a value is switched off. Where no segments are expected, expectedTemperature
// is not looked at, as the loop over segments has nothing to visit.
struct WiringCase {
    const char* name;
    std::optional<float> logProbThreshold;
    std::optional<float> noSpeechThreshold;
    bool expectSegments;
    float expectedTemperature;
};

TEST_F(TranscriptionTest, FallbackAndSilenceDecisionsReachTheResult) {
    const std::vector<float> audio = testAudio(10.0);
    WhisperContext context(model_, ContextParams{2});
    // A log-probability is at most 0, so a threshold of 1.0 fails every attempt; three fallbacks
    // then end at 0.6, in steps of 0.2. A no-speech threshold of -1.0 lies below any probability,
    // so together with the failed log-probability the window counts as silence.
    const WiringCase cases[] = {
        {"no thresholds: the first greedy attempt stands", std::nullopt, std::nullopt, true, 0.0f},
        {"an unreachable log-probability: every temperature is tried, the last result kept", 1.0f, std::nullopt, true,
         0.6f},
        {"any speech doubt with unsure tokens is silence: no segment", 1.0f, -1.0f, false, 0.0f},
    };
    for (const WiringCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecodingOptions o = options();
        // These two checks could trigger a fallback of their own, so they are switched off to
        // leave the decision to the thresholds of the case.
        o.compressionRatioThreshold.reset();
        o.firstTokenLogProbThreshold.reset();
        o.logProbThreshold = c.logProbThreshold;
        o.noSpeechThreshold = c.noSpeechThreshold;
        o.temperatureFallbackCount = 3;
        const auto result = context.transcribe(audio, o);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(!result->segments.empty(), c.expectSegments);
        for (const TranscriptionSegment& s : result->segments) EXPECT_NEAR(s.temperature, c.expectedTemperature, 1e-6);
    }
}

TEST_F(TranscriptionTest, CancellationStopsBetweenDecodingSteps) {
    const std::vector<float> audio = testAudio(60.0);
    WhisperContext context(model_, ContextParams{2});
    int asked = 0;
    TranscriptionCallbacks callbacks;
    callbacks.userData = &asked;
    // Answers false five times and true on the sixth call, hence the expected count of 6.
    callbacks.shouldCancel = [](void* user) { return ++*static_cast<int*>(user) > 5; };
    const auto result = context.transcribe(audio, options(), callbacks);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, WhisperError::Code::cancelled);
    EXPECT_EQ(asked, 6) << "the flag is not asked again once it said stop";
}

// Transcriptions take turns on the compute threads. One that is cancelled while it still waits for
// its turn behind a transcription that does not stop must end, not wait with it.
TEST_F(TranscriptionTest, CancellationAlsoEndsTheWaitForATurn) {
    const std::vector<float> audio = testAudio(5.0);
    // Two signals between the threads: inside tells the test that the first transcription has
    // reached its callback, and release lets that callback return.
    struct Hold {
        std::promise<void> inside;
        std::promise<void> release;
        // Initialised from release, which must therefore be declared before it.
        std::shared_future<void> released = release.get_future().share();
        bool signalled = false;
    } hold;
    TranscriptionCallbacks hanging;
    hanging.userData = &hold;
    hanging.shouldCancel = [](void* user) {
        auto* h = static_cast<Hold*>(user);
        // Setting a promise twice throws, so only the first call signals.
        if (!h->signalled) {
            h->signalled = true;
            h->inside.set_value();
        }
        // Blocks inside the callback, which keeps the first transcription in its turn until the
        // test releases it.
        h->released.wait();
        return true;
    };
    WhisperContext first(model_, ContextParams{1});
    std::future<void> inside = hold.inside.get_future();
    std::thread running([&] { (void)first.transcribe(audio, options(), hanging); });
    // The second transcription may start only once the first is known to hold the turn; otherwise
    // it could go first and never have to wait.
    ASSERT_EQ(inside.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    WhisperContext second(model_, ContextParams{1});
    TranscriptionCallbacks cancelled;
    cancelled.shouldCancel = [](void*) { return true; };
    // The explicit launch policy forces a thread of its own. A deferred call would not run during
    // wait_for, and the status could never be ready.
    auto waiting = std::async(std::launch::async, [&] { return second.transcribe(audio, options(), cancelled); });
    // The status is stored and judged only after the release and the join. Asserting at once would
    // leave the test with the first thread still blocked and not joined.
    const auto status = waiting.wait_for(std::chrono::seconds(10));
    hold.release.set_value();
    running.join();
    ASSERT_EQ(status, std::future_status::ready) << "a cancelled transcription kept waiting for its turn";
    const auto result = waiting.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, WhisperError::Code::cancelled);
}

TEST_F(TranscriptionTest, ShortSilentAndInvalidInput) {
    WhisperContext context(model_, ContextParams{2});
    // 100 samples are about 6 milliseconds: too short for speech, yet a success with an empty
    // result and not an error.
    const auto tiny = context.transcribe(std::vector<float>(100, 0.0f), options());
    ASSERT_TRUE(tiny.has_value());
    EXPECT_TRUE(tiny->segments.empty());
    EXPECT_TRUE(tiny->text.empty());

    // One id below the range, the first special token, and one far beyond any vocabulary. Each
    // follows the ordinary token 220, so a single bad entry must be enough to reject the prompt.
    for (int token : {-1, context.tokenizer().specialTokenBegin(), 1 << 30}) {
        DecodingOptions o = options();
        o.promptTokens = {220, token};
        const auto rejected = context.transcribe(std::vector<float>(16000, 0.0f), o);
        ASSERT_FALSE(rejected.has_value()) << token;
        EXPECT_EQ(rejected.error().code, WhisperError::Code::invalidInput);
    }

    // Each entry spoils one option and leaves the others valid. NaN needs a case of its own
    // because every ordering comparison with it is false, so a plain test for negative values lets
    // it through.
    const std::function<void(DecodingOptions&)> badOptions[] = {
        [](DecodingOptions& o) { o.temperatureFallbackCount = 1 << 30; },
        [](DecodingOptions& o) { o.temperatureFallbackCount = -1; },
        [](DecodingOptions& o) { o.temperature = -0.5f; },
        [](DecodingOptions& o) { o.temperatureIncrementOnFallback = std::nanf(""); },
    };
    for (const auto& change : badOptions) {
        DecodingOptions o = options();
        change(o);
        const auto rejected = context.transcribe(std::vector<float>(16000, 0.0f), o);
        ASSERT_FALSE(rejected.has_value());
        EXPECT_EQ(rejected.error().code, WhisperError::Code::invalidInput);
    }

    std::vector<float> broken(16000, 0.0f);
    // One NaN among 16000 samples has to be found.
    broken[10] = std::nanf("");
    const auto nan = context.transcribe(broken, options());
    ASSERT_FALSE(nan.has_value());
    EXPECT_EQ(nan.error().code, WhisperError::Code::invalidInput);
}

TEST_F(TranscriptionTest, LongPromptsAndPrefixesFitASmallTextContext) {
    test::TestModelSpec smallContext = spec_;
    // The decoder's positional embedding then has eight rows, so the 500 prompt and 50 prefix
    // tokens below cannot fit and must be cut for the transcription to succeed.
    smallContext.textCtx = 8;
    ASSERT_TRUE(test::writeTestModel(QUORIX_SHARED_MODELS_DIR, folder_.file("ctx8.bin"), smallContext));
    auto model = WhisperModel::load(folder_.file("ctx8.bin"));
    ASSERT_TRUE(model.has_value()) << model.error().message;
    WhisperContext context(*model, ContextParams{2});
    DecodingOptions o = options();
    o.promptTokens = std::vector<int>(500, 220);
    o.prefixTokens = std::vector<int>(50, 262);
    o.withoutTimestamps = true;
    // 35 seconds go beyond one window of 30, so the small context is met again in a later window.
    const auto result = context.transcribe(testAudio(35.0), o);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    for (const TranscriptionSegment& s : result->segments) EXPECT_LE(s.tokens.size(), 8u);
}

struct LayoutCase {
    const char* name;
    int nVocab;
    int nMels;
};

TEST_F(TranscriptionTest, MultilingualLayoutsDetectOrTakeTheLanguage) {
    const LayoutCase cases[] = {{"multilingual, 80 mel bins", 51865, 80}, {"large-v3: 128 mel bins, 51866 tokens", 51866, 128}};
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestModelSpec multilingual = spec_;
        // Both cases use this header; nVocab and nMels override its values, and the filter rows
        // are repeated where 128 bins are asked for.
        multilingual.header = "whisper-vocab-multilingual.ggml.bin";
        multilingual.nVocab = c.nVocab;
        multilingual.nMels = c.nMels;
        // Named after the vocabulary size, so the second case does not overwrite the file of the
        // first.
        const std::string file = folder_.file(std::to_string(c.nVocab) + ".bin");
        ASSERT_TRUE(test::writeTestModel(QUORIX_SHARED_MODELS_DIR, file, multilingual));
        auto model = WhisperModel::load(file);
        ASSERT_TRUE(model.has_value()) << model.error().message;
        EXPECT_EQ((*model)->hparams().nMels, c.nMels);
        WhisperContext context(*model, ContextParams{2});
        EXPECT_EQ(context.tokenizer().languageToken("yue").has_value(), c.nVocab == 51866);

        DecodingOptions detect = options();
        detect.detectLanguage = true;
        const auto detected = context.transcribe(testAudio(5.0), detect);
        ASSERT_TRUE(detected.has_value()) << detected.error().message;
        // Which language is found has no meaning with generated weights, so it only has to be one
        // the tokenizer knows.
        ASSERT_FALSE(detected->language.empty());
        EXPECT_TRUE(context.tokenizer().languageToken(detected->language).has_value()) << detected->language;

        DecodingOptions german = options();
        german.language = "de";
        const auto fixed = context.transcribe(testAudio(5.0), german);
        ASSERT_TRUE(fixed.has_value()) << fixed.error().message;
        EXPECT_EQ(fixed->language, "de");

        // An unknown language code is an error; it must not fall back to detection.
        DecodingOptions unknown = options();
        unknown.language = "xx";
        const auto rejected = context.transcribe(testAudio(5.0), unknown);
        ASSERT_FALSE(rejected.has_value());
        EXPECT_EQ(rejected.error().code, WhisperError::Code::invalidInput);
    }
}

TEST_F(TranscriptionTest, PromptTokensChangeTheDecodingContext) {
    const std::vector<float> audio = testAudio(8.0);
    WhisperContext context(model_, ContextParams{2});
    DecodingOptions plain = options();
    // With no fallback both runs keep their first attempt, so a difference cannot come from
    // another temperature.
    plain.temperatureFallbackCount = 0;
    // Copied from plain, so the prompt is the one thing that differs.
    DecodingOptions prompted = plain;
    prompted.promptTokens = context.tokenizer().encode(" Kubernetes, Postgres");
    const auto a = context.transcribe(audio, plain);
    const auto b = context.transcribe(audio, prompted);
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_FALSE(a->segments.empty());
    ASSERT_FALSE(b->segments.empty());
    // Compares the average log-probability and not the text, since both runs might pick the same
    // tokens while the prompt still shifts their scores.
    EXPECT_NE(a->segments[0].avgLogProb, b->segments[0].avgLogProb);
}

}  // namespace
}  // namespace quorix::whisper
