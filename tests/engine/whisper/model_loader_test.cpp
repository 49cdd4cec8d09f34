/*
 * Exercises the model loader on files built in memory from a shared header with generated tensors,
 * then written to disk and loaded. Intact files must come back with the expected sizes and
 * precisions. Files with one deliberate defect must fail with a given error code and message, and
 * randomly damaged ones must at least return. Paths that are no regular file must be refused. The
 * shape of each file follows the fixture's spec, so a test changes the spec before it asks for
 * header or tensor bytes.
 */
#include "engine/whisper/whisper_model.h"

#include "support/components.h"
#include "test_model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>

namespace quorix::whisper {
namespace {

using test::TensorRecord;
using test::TestModelSpec;

// Holds the spec, the parsed shared header and the folder that the tests write into. Header and
// tensor bytes are generated anew on each call, so a test can damage its copy without touching the
// next case.
class ModelLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        headerPath_ = quorix::test::sharedModelPath(spec_.header);
        // A skip in SetUp also keeps the test body from running, so no test sees an empty header_.
        if (headerPath_.empty()) GTEST_SKIP() << "shared model header " << spec_.header << " is absent";
        header_ = test::readSharedHeader(headerPath_);
    }

    std::vector<char> header() const { return test::headerBytes(header_, spec_); }
    std::vector<TensorRecord> tensors() const { return test::generateTensors(header_, spec_); }

    // Goes through a real file because load takes a path. Each call uses the same file name, so a
    // test has one generated model on disk at a time.
    std::expected<std::shared_ptr<const WhisperModel>, WhisperError> loadBytes(const std::vector<char>& bytes) {
        const std::string path = folder_.file("model.bin");
        test::writeFile(path, bytes);
        return WhisperModel::load(path);
    }

    TestModelSpec spec_;
    std::string headerPath_;
    test::SharedHeader header_;
    test::TemporaryFolder folder_;
};

TEST_F(ModelLoaderTest, LoadsAGeneratedModelWithTheRealVocabularyAndFilters) {
    for (bool f16 : {false, true}) {
        // Has to come before header() and tensors(), since both read the spec and must agree on
        // the precision.
        spec_.f16 = f16;
        const auto model = loadBytes(test::serialize(header(), tensors()));
        ASSERT_TRUE(model.has_value()) << model.error().message;
        const WhisperModel& m = **model;
        EXPECT_EQ(m.hparams().nAudioState, spec_.state);
        EXPECT_EQ(m.hparams().nTextLayer, spec_.textLayers);
        EXPECT_EQ(m.melFilters(), header_.melFilters);
        EXPECT_EQ(m.vocabulary(), header_.vocabulary);
        ASSERT_EQ(m.decoderBlocks.size(), static_cast<size_t>(spec_.textLayers));
        // Matrices of half-precision files stay in half precision; everything else is widened.
        const size_t fc1 = static_cast<size_t>(spec_.state * spec_.state * 4);
        // Exactly one of the two vectors holds the matrix and the other stays empty. At a width of
        // 64 the filled one has 64 * 64 * 4 = 16384 values.
        EXPECT_EQ(m.decoderBlocks[1].fc1.weight.size(), f16 ? 0 : fc1);
        EXPECT_EQ(m.decoderBlocks[1].fc1.weightHalf.size(), f16 ? fc1 : 0);
        EXPECT_EQ(m.tokenEmbeddingHalf.empty(), !f16);
        EXPECT_EQ(m.encoderBlocks[0].fc1.weightHalf.size(), f16 ? fc1 : 0);
        const size_t conv2 = static_cast<size_t>(3 * spec_.state * spec_.state);
        EXPECT_EQ(m.conv2.weight.size(), f16 ? 0 : conv2);
        EXPECT_EQ(m.conv2.weightHalf.size(), f16 ? conv2 : 0);
        // The sum accepts either precision for this tensor and fixes only the count, 3 * 80 * 64 =
        // 15360 at a width of 64.
        EXPECT_EQ(m.conv1.weight.size() + m.conv1.weightHalf.size(), static_cast<size_t>(3 * 80 * spec_.state));
        // f16 weights are widened: 1-D tensors (layer norms) are exact in both files.
        EXPECT_EQ(m.decoderLn.gamma, std::vector<float>(static_cast<size_t>(spec_.state), 1.0f));
    }
}

// Overwrites bytes in place through memcpy, because the offset need not be aligned for T. There is
// no bounds check: offset + sizeof(T) must lie within the buffer.
template <typename T>
void put(std::vector<char>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// One defect and the error it must cause. build returns the complete file contents, and
// messagePart is searched for as a substring, so the rest of the message may change freely.
struct Corruption {
    const char* name;
    std::function<std::vector<char>(const std::vector<char>& header, std::vector<TensorRecord> tensors)> build;
    WhisperError::Code code;
    const char* messagePart;
};

TEST_F(ModelLoaderTest, RejectsCorruptFilesWithAnErrorNamingTheFault) {
    // The hyper-parameters are 4-byte fields right after the 4-byte magic, so field i sits at 4 +
    // 4 * i: the width is field 2 at offset 12, and the file type is field 10 at offset 44.
    const size_t hparams = 4;
    // The filter bank's two dimensions take bytes 48 to 55 and its 80 * 201 floats another 64320,
    // which puts the vocabulary count at 64376.
    const size_t vocabCountOffset = 48 + 8 + 80 * 201 * 4;
    const std::vector<Corruption> cases = {
        {"bad magic",
         [](std::vector<char> h, auto t) {
             put<uint32_t>(h, 0, 0x46464952);
             return test::serialize(h, t);
         },
         WhisperError::Code::badMagic, "bad magic 0x46464952"},
        {"empty file", [](auto, auto) { return std::vector<char>{}; }, WhisperError::Code::truncated, "too short"},
        {"ends inside the hyper-parameters",
         [](std::vector<char> h, auto) {
             // 20 bytes hold the magic and only four of the eleven fields.
             h.resize(20);
             return h;
         },
         WhisperError::Code::truncated, "hyper-parameters"},
        {"unknown vocabulary size",
         [&](std::vector<char> h, auto t) {
             put<int32_t>(h, hparams, 50000);
             return test::serialize(h, t);
         },
         WhisperError::Code::badHyperParameters, "n_vocab is 50000"},
        {"absurd width",
         [&](std::vector<char> h, auto t) {
             put<int32_t>(h, hparams + 2 * 4, 1 << 30);
             return test::serialize(h, t);
         },
         WhisperError::Code::badHyperParameters, "n_audio_state is 1073741824"},
        {"heads do not divide the width",
         [&](std::vector<char> h, auto t) {
             // 64 leaves a remainder of 1 when divided by 3.
             put<int32_t>(h, hparams + 3 * 4, 3);
             return test::serialize(h, t);
         },
         WhisperError::Code::badHyperParameters, "not a multiple of n_audio_head"},
        {"quantized file type",
         [&](std::vector<char> h, auto t) {
             put<int32_t>(h, hparams + 10 * 4, 2);
             return test::serialize(h, t);
         },
         WhisperError::Code::badHyperParameters, "ftype 2"},
        {"mel filters of the wrong size",
         [&](std::vector<char> h, auto t) {
             put<int32_t>(h, 52, 200);
             return test::serialize(h, t);
         },
         WhisperError::Code::badMelFilters, "80x200"},
        {"vocabulary count beyond the file",
         [&](std::vector<char> h, auto) {
             put<int32_t>(h, vocabCountOffset, 51000);
             // Only 100 bytes follow the count, while the length fields of 51000 tokens alone
             // would need 204000.
             h.resize(vocabCountOffset + 4 + 100);
             return h;
         },
         WhisperError::Code::truncated, "vocabulary"},
        {"absurd token length",
         [&](std::vector<char> h, auto t) {
             // The first token's length comes directly after the 4-byte count.
             put<uint32_t>(h, vocabCountOffset + 4, 0x7fffffff);
             return test::serialize(h, t);
         },
         WhisperError::Code::badVocabulary, "token 0 is 2147483647 bytes"},
        {"wrong shape",
         [](auto h, std::vector<TensorRecord> t) {
             for (auto& r : t) {
                 if (r.name == "decoder.ln.weight") {
                     // Shape and data shrink together, so the record is consistent in itself and
                     // only the comparison with the expected shape can reject it.
                     r.dims = {32};
                     r.data.resize(32 * 4);
                 }
             }
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "tensor 'decoder.ln.weight' has shape [32] but [64] was expected"},
        {"unknown name",
         [](auto h, std::vector<TensorRecord> t) {
             // The rename also leaves the original tensor missing. The expected code shows that
             // the unknown name is reported first.
             t[5].name = "decoder.lm_head.weight";
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "tensor 'decoder.lm_head.weight' is not part of"},
        {"layer beyond the hyper-parameters",
         [](auto h, std::vector<TensorRecord> t) {
             // The data is the right size for 64 floats, so the layer index in the name is the
             // only defect.
             t.push_back(TensorRecord{"encoder.blocks.2.attn_ln.weight", {64}, 0, std::vector<char>(256)});
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "'encoder.blocks.2.attn_ln.weight' is not part of"},
        {"missing tensor",
         [](auto h, std::vector<TensorRecord> t) {
             // No remaining record is wrong, so the gap can be noticed only once all of them have
             // been read.
             std::erase_if(t, [](const TensorRecord& r) { return r.name == "encoder.ln_post.bias"; });
             return test::serialize(h, t);
         },
         WhisperError::Code::missingTensor, "tensor 'encoder.ln_post.bias' is missing"},
        {"duplicate tensor",
         [](auto h, std::vector<TensorRecord> t) {
             t.push_back(t.back());
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "appears twice"},
        {"absurd dimension",
         [](auto h, std::vector<TensorRecord> t) {
             // The element count would be 2^60, which wraps to 0 in 32-bit arithmetic. The shape
             // itself must be refused, not the amount of data.
             t[0].dims = {1 << 30, 1 << 30};
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "impossible shape [1073741824, 1073741824]"},
        {"negative dimension count",
         [](auto h, std::vector<TensorRecord> t) {
             // An empty list is written as a dimension count of 0, the number the message repeats.
             t[0].dims = {};
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "0 dimensions"},
        {"quantized tensor",
         [](auto h, std::vector<TensorRecord> t) {
             t[3].type = 8;
             return test::serialize(h, t);
         },
         WhisperError::Code::badTensor, "data type 8"},
        {"data beyond the end of the file",
         [](auto h, std::vector<TensorRecord> t) {
             std::vector<char> bytes = test::serialize(h, t);
             // The last record's data is 64 floats, 256 bytes, so cutting 10 leaves the 246 named
             // in the message.
             bytes.resize(bytes.size() - 10);
             return bytes;
         },
         WhisperError::Code::truncated, "tensor 'decoder.ln.bias' needs 256 bytes but the file has 246 left"},
        {"file ends inside a tensor header",
         [](auto h, std::vector<TensorRecord> t) {
             std::vector<char> bytes = test::serialize(h, t);
             // Two stray bytes after the last tensor are neither a proper end of file nor a full
             // record header.
             bytes.push_back(1);
             bytes.push_back(0);
             return bytes;
         },
         WhisperError::Code::truncated, "tensor header"},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = loadBytes(c.build(header(), tensors()));
        // Must be an ASSERT: calling error() on a result that holds a model is undefined.
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error().code, c.code) << model.error().message;
        EXPECT_NE(model.error().message.find(c.messagePart), std::string::npos) << model.error().message;
    }
}

TEST_F(ModelLoaderTest, SurvivesRandomDamageToHeadersAndLengths) {
    // A small model keeps 150 write and load rounds short. The spec has to be settled before the
    // header and tensors are generated.
    spec_.state = 16;
    spec_.heads = 1;
    spec_.audioLayers = 1;
    spec_.textLayers = 1;
    const std::vector<char> head = header();
    const std::vector<TensorRecord> records = tensors();
    const std::vector<char> intact = test::serialize(head, records);
    // Where each tensor record starts: damage lands in record headers, not in weight values.
    std::vector<size_t> starts;
    size_t offset = head.size();
    for (const TensorRecord& r : records) {
        starts.push_back(offset);
        // Must mirror the serialized layout: 12 fixed bytes, 4 per dimension, the name, then the
        // data. At this width decoder.ln.bias takes 12 + 4 + 15 + 64 = 95 bytes.
        offset += 12 + 4 * r.dims.size() + r.name.size() + r.data.size();
    }
    // With a fixed seed and plain remainders instead of a distribution, the same damage comes back
    // on every run, so a failing trial can be repeated.
    std::mt19937 random(2024);
    for (int trial = 0; trial < 150; ++trial) {
        std::vector<char> bytes = intact;
        const int kind = trial % 3;
        if (kind == 0) {
            // Hits offsets 4 to 55, the hyper-parameters and the filter bank's dimensions. The
            // magic stays intact so that the loader gets past it.
            bytes[4 + random() % 52] = static_cast<char>(random());
        } else if (kind == 1) {
            const size_t record = random() % starts.size();
            const size_t span = 12 + 4 * records[record].dims.size() + records[record].name.size();
            bytes[starts[record] + random() % span] = static_cast<char>(random());
        } else {
            // The new size is at least one byte short of the full file and may be 0.
            bytes.resize(random() % bytes.size());
        }
        const auto model = loadBytes(bytes);
        // Some damage still leaves a loadable file, so success is accepted too; a failure has to
        // carry a message.
        if (!model.has_value()) {
            EXPECT_FALSE(model.error().message.empty());
        }
    }
}

// A missing file, a folder or a pipe with no writer (which a plain open would wait on for good)
// in the model's place: refused at once.
TEST_F(ModelLoaderTest, ReportsAFileItCannotReadAtOnce) {
    const std::string pipe = folder_.file("pipe.bin");
    // Without the pipe the last path would be just another absent file, and its case would pass
    // without testing anything.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {folder_.file("absent.bin"), folder_.file(""), pipe}) {
        const auto model = WhisperModel::load(path);
        ASSERT_FALSE(model.has_value()) << path;
        EXPECT_EQ(model.error().code, WhisperError::Code::fileUnreadable) << path;
    }
}

}  // namespace
}  // namespace quorix::whisper
