/*
 * Loads one generated model from two files, one with half-precision matrices and one with the same
 * values in single precision, and compares them. The fixture writes and loads the pair before each
 * test. One test checks that weights occupy no more memory than the file's tensor data; the other
 * runs encoder, decoder and a whole transcription on both and demands exactly equal numbers, not
 * merely close ones.
 */
#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_context.h"
#include "engine/whisper/whisper_decoder.h"
#include "engine/whisper/whisper_encoder.h"

#include "test_model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorix::whisper {
namespace {

// A generated model written with half-precision matrices, as the published files are, and the
// same values written again in single precision.
class HalfPrecisionTest : public ::testing::Test {
protected:
    // A skip or failed assertion here keeps the test body from running, so the tests can use both
    // model pointers without checking them.
    void SetUp() override {
        spec_.f16 = true;
        if (!test::writeTestModelPair(QUORIX_SHARED_MODELS_DIR, folder_.file("half.bin"), folder_.file("single.bin"),
                                      spec_)) {
            GTEST_SKIP() << "shared model header " << spec_.header << " is absent";
        }
        auto half = WhisperModel::load(folder_.file("half.bin"));
        ASSERT_TRUE(half.has_value()) << half.error().message;
        auto single = WhisperModel::load(folder_.file("single.bin"));
        ASSERT_TRUE(single.has_value()) << single.error().message;
        half_ = *half;
        single_ = *single;
    }

    // Bytes of tensor data the file stores.
    size_t storedBytes(bool f16) const {
        // Works on a copy, so the fixture's own spec keeps its setting. The tensors are generated
        // again and only their data is added up; names, dims and the file header don't count.
        test::TestModelSpec spec = spec_;
        spec.f16 = f16;
        const test::SharedHeader header = test::readSharedHeader(std::string(QUORIX_SHARED_MODELS_DIR) + "/" + spec.header);
        size_t bytes = 0;
        for (const test::TensorRecord& t : test::generateTensors(header, spec)) bytes += t.data.size();
        return bytes;
    }

    test::TestModelSpec spec_;
    test::TemporaryFolder folder_;
    std::shared_ptr<const WhisperModel> half_;
    std::shared_ptr<const WhisperModel> single_;
};

TEST_F(HalfPrecisionTest, WeightsTakeTheMemoryTheFileStoresThemIn) {
    // Every matrix (layers, convolutions, token embedding) stays half precision; the vectors are
    // stored in single precision in both files.
    EXPECT_EQ(half_->weightBytes(), storedBytes(true));
    EXPECT_EQ(single_->weightBytes(), storedBytes(false));
    // The single-precision vector has to be empty: a widened copy kept beside the half-precision
    // one would cost the memory this saves.
    EXPECT_TRUE(half_->conv2.weight.empty());
    EXPECT_EQ(half_->conv2.weightHalf.size(), static_cast<size_t>(3 * spec_.state * spec_.state));
}

// Widening a half to a float loses nothing, so both models hold the same numbers, and the same
// arithmetic on them has to give the same bits.
TEST_F(HalfPrecisionTest, ComputesExactlyWhatItsSinglePrecisionCopyComputes) {
    std::vector<float> mel(80 * 3000);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    const std::vector<int> prefill = {50257, 50363, 440, 2068, 7586};
    // Rows index the tokens of one call: here the first and last of five, and below the only one.
    const int prefillRows[] = {0, 4};
    const int lastRow[] = {0};
    const SingleThreadedBlas blas;
    // The two models are compared at the same thread count; results for 1 and 3 threads are not
    // compared with each other.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<float> encoded[2];
        std::vector<std::vector<float>> logits[2];
        for (int which = 0; which < 2; ++which) {
            const WhisperModel& model = which == 0 ? *half_ : *single_;
            // Pool, encoder and decoder are rebuilt for each model, so nothing cached from the
            // first run reaches the second.
            ThreadPool pool(threads);
            WhisperEncoder encoder(model, pool);
            WhisperDecoder decoder(model, pool);
            // Copied out, because the encoder is gone by the time the results are compared.
            encoded[which] = encoder.encode(mel.data());
            decoder.setAudio(encoded[which]);
            // Several rows (matrix products), then one token at a time (vector products).
            logits[which].emplace_back();
            decoder.forward(prefill, prefillRows, logits[which].back());
            for (int token : {1029, 257, 50300}) {
                logits[which].emplace_back();
                decoder.forward(std::span<const int>(&token, 1), lastRow, logits[which].back());
            }
        }
        EXPECT_EQ(encoded[0], encoded[1]);
        ASSERT_EQ(logits[0].size(), logits[1].size());
        for (size_t step = 0; step < logits[0].size(); ++step) EXPECT_EQ(logits[0][step], logits[1][step]) << step;
    }

    std::vector<float> audio(16000 * 8);
    for (size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Eight seconds of a tone whose pitch wanders slowly, the same on each run.
        audio[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * (180.0 + 40.0 * std::sin(t)) * t));
    }
    DecodingOptions options = DecodingOptions::defaults();
    options.sampleLength = 40;
    options.suppressBlank = true;
    std::vector<TranscriptionResult> results;
    // The order matters below: results[0] belongs to the half-precision model.
    for (const auto& model : {half_, single_}) {
        WhisperContext context(model, ContextParams{2});
        auto result = context.transcribe(audio, options);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        results.push_back(*result);
    }
    // Without a segment the loop below would compare nothing and still pass.
    ASSERT_FALSE(results[0].segments.empty());
    ASSERT_EQ(results[0].segments.size(), results[1].segments.size());
    for (size_t s = 0; s < results[0].segments.size(); ++s) {
        EXPECT_EQ(results[0].segments[s].tokens, results[1].segments[s].tokens);
        EXPECT_EQ(results[0].segments[s].avgLogProb, results[1].segments[s].avgLogProb);
    }
}

}  // namespace
}  // namespace quorix::whisper
