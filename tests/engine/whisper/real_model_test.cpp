/*
 * Runs the whole path from speech to text with a real model: a synthesized sentence is converted
 * to raw samples, transcribed, and searched for a few of its words. It runs only when an
 * environment variable names a model file, and it fails if either of the two command-line audio
 * tools cannot do its part.
 */
#include "engine/whisper/whisper_context.h"

#include "test_model_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quorix::whisper {
namespace {

// Drops punctuation and case so that "Friday." matches "friday". The cast to unsigned char is
// needed because isalnum and tolower are undefined for negative values.
std::string lowerLetters(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == ' ') out.push_back(static_cast<char>(std::tolower(u)));
    }
    return out;
}

TEST(RealModelTest, TranscribesASpokenClip) {
    const char* modelPath = std::getenv("QUORIX_WHISPER_MODEL");
    if (modelPath == nullptr || *modelPath == '\0') {
        GTEST_SKIP() << "set QUORIX_WHISPER_MODEL to a ggml Whisper model file to run this test";
    }
    test::TemporaryFolder folder;
    const std::string wav = folder.file("clip.wav");
    const std::string raw = folder.file("clip.f32");
    const std::string say = "espeak-ng -v en-us -s 140 -w '" + wav +
                            "' 'The weather is nice today. Please send the report to the team by Friday.'";
    ASSERT_EQ(std::system(say.c_str()), 0) << "espeak-ng is needed for this test";
    // Produces headerless 32-bit float samples, mono at 16000 Hz, so the file's bytes can be
    // copied straight into the sample vector.
    const std::string convert = "sox '" + wav + "' -r 16000 -c 1 -t f32 '" + raw + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << "sox is needed for this test";
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division rounds down, so an incomplete sample at the end of the file is left out of the
    // copy as well.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * sizeof(float)),
              reinterpret_cast<char*>(samples.data()));

    const auto model = WhisperModel::load(modelPath);
    ASSERT_TRUE(model.has_value()) << model.error().message;
    WhisperContext context(*model, ContextParams::defaults());
    DecodingOptions options = DecodingOptions::defaults();
    options.language = "en";
    const auto result = context.transcribe(samples, options);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::string text = lowerLetters(result->text);
    EXPECT_NE(text.find("weather"), std::string::npos) << result->text;
    EXPECT_NE(text.find("report"), std::string::npos) << result->text;
    EXPECT_NE(text.find("friday"), std::string::npos) << result->text;
    ASSERT_FALSE(result->segments.empty());
    EXPECT_GE(result->segments.front().start, 0.0f);
    // Allows the last segment to end up to one second after the audio does.
    EXPECT_LE(result->segments.back().end, static_cast<float>(samples.size()) / 16000.0f + 1.0f);
}

}  // namespace
}  // namespace quorix::whisper
