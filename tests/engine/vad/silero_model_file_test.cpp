/*
 * Checks the parser of the voice detection model file against files built in memory. A small valid
 * model is changed in one respect, written out as bytes and parsed, and the error must have the
 * right kind and name the fault. Random damage goes further, through SileroVad and one step of
 * audio, to show that whatever passes the checks can also run. The remaining tests compare the two
 * weight formats, try paths that cannot be read and load the trained model where it is present.
 */
#include "engine/vad/silero_model_file.h"

#include "engine/vad/silero_vad.h"
#include "engine/vad/vad_model_writer.h"
#include "support/components.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace quorix {
namespace {

using Kind = VadModelError::Kind;
using test::TestVadModel;

// The bytes come from a function, so a case builds its file only when its turn comes. The message
// needs to contain messagePart, not equal it, which leaves the rest of the wording free to change.
struct RejectionCase {
    const char* what;
    std::function<std::vector<std::byte>()> build;
    Kind kind;
    const char* messagePart;
};

// Starts from a new small model on each call, so one case's damage cannot reach another. The
// change is made before the model is turned into bytes; faults of the raw file, such as a cut,
// have to be made on the bytes instead.
std::vector<std::byte> damaged(const std::function<void(TestVadModel&)>& change) {
    TestVadModel model = TestVadModel::small();
    change(model);
    return model.bytes();
}

// keep must not exceed the size of the small model's file, because resize would then append zero
// bytes instead of cutting.
std::vector<std::byte> cutAt(std::size_t keep) {
    auto bytes = TestVadModel::small().bytes();
    bytes.resize(keep);
    return bytes;
}

// The tensor that most tensor cases damage. Its valid shape in the small model is [3, 8, 8], or
// 192 values, and it is the fourth tensor in the list, which is why erasing index 3 reports it as
// missing.
const std::string kLayer1Weight = "_model.encoder.1.reparam_conv.weight";

TEST(SileroModelFile, ReadsAValidFileOfAnySize) {
    // The channel count sets the LSTM size, while the Fourier part stays as it is: 129 frequency
    // bins belong to a size of 2 * (129 - 1) = 256.
    for (int channels : {4, 16}) {
        const auto model = parseSileroModel(TestVadModel::small(channels).bytes());
        ASSERT_TRUE(model) << model.error().message;
        EXPECT_EQ(model->network.lstmHidden, channels);
        EXPECT_EQ(model->network.frequencyBins, 129);
        EXPECT_EQ(model->network.fftSize, 256);
        EXPECT_EQ(model->network.spectrumFrames(), 4);
        EXPECT_EQ(model->version.major, 6);
    }
}

TEST(SileroModelFile, RejectsDamagedFilesNamingTheFault) {
    // Hyper-parameters are damaged by position: 3 is reported as the window size, 4 as the context
    // size, 5 as the layer count, 9 as the input of encoder layer 1 and 18 as the LSTM input, so
    // these indices must follow the order in the file. Position 6 holds the frequency bins, and 65
    // of them mean a Fourier size of 2 * (65 - 1) = 128. Several bad shapes keep the right number
    // of values: 3 * -8 * -8 is 192 like the valid shape, so comparing counts alone would let it
    // through.
    const RejectionCase cases[] = {
        {"empty file", [] { return std::vector<std::byte>{}; }, Kind::NotAModel, "bad magic"},
        {"wrong magic", [] { return damaged([](TestVadModel& m) { m.magic = 0x67676a74; }); }, Kind::NotAModel,
         "bad magic"},
        {"another model", [] { return damaged([](TestVadModel& m) { m.name = "silero-8k"; }); }, Kind::NotAModel,
         "'silero-8k'"},
        {"name length past the file", [] { return cutAt(10); }, Kind::Truncated, "model name"},
        {"cut inside hyper-parameters", [] { return cutAt(30); }, Kind::Truncated, "hyper-parameters"},
        {"window size", [] { return damaged([](TestVadModel& m) { m.hyperParameters[3] = 256; }); },
         Kind::BadHyperParameters, "window size 256"},
        {"context size", [] { return damaged([](TestVadModel& m) { m.hyperParameters[4] = 32; }); },
         Kind::BadHyperParameters, "context size 32"},
        {"layer count", [] { return damaged([](TestVadModel& m) { m.hyperParameters[5] = 3; }); },
         Kind::BadHyperParameters, "layer count 3"},
        {"layers that do not chain", [] { return damaged([](TestVadModel& m) { m.hyperParameters[9] = 7; }); },
         Kind::BadHyperParameters, "encoder layer 1 takes 7 channels"},
        {"even kernel", [] { return damaged([](TestVadModel& m) { m.hyperParameters[8] = 4; }); },
         Kind::BadHyperParameters, "kernel size 4"},
        {"huge channel count", [] { return damaged([](TestVadModel& m) { m.hyperParameters[7] = 1 << 30; }); },
         Kind::BadHyperParameters, "channels, outside"},
        {"Fourier size that leaves several frames",
         [] { return damaged([](TestVadModel& m) { m.hyperParameters[6] = 65; }); }, Kind::BadHyperParameters,
         "Fourier size of 128"},
        {"LSTM input", [] { return damaged([](TestVadModel& m) { m.hyperParameters[18] = 9; }); },
         Kind::BadHyperParameters, "LSTM input size 9"},
        {"two outputs", [] { return damaged([](TestVadModel& m) { m.hyperParameters[21] = 2; }); },
         Kind::BadHyperParameters, "output convolution"},
        {"wrong shape",
         [] {
             return damaged([](TestVadModel& m) {
                 auto& t = m.tensor(kLayer1Weight);
                 t.dims = {3, 8, 4};
                 // 3 * 8 * 4 = 96 values, so the data fits the declared shape and the shape itself
                 // is the single fault.
                 t.values.resize(96);
             });
         },
         Kind::BadTensor, "tensor '_model.encoder.1.reparam_conv.weight' has shape [3, 8, 4] but [3, 8, 8] was expected"},
        {"transposed shape",
         [] { return damaged([](TestVadModel& m) { m.tensor("_model.decoder.rnn.weight_ih").dims = {32, 8}; }); },
         Kind::BadTensor, "has shape [32, 8] but [8, 32]"},
        {"unknown tensor",
         [] { return damaged([](TestVadModel& m) { m.tensors.push_back({"_model.extra", {1}, 0, {1.0f}}); }); },
         Kind::BadTensor, "unexpected tensor '_model.extra'"},
        {"tensor twice",
         [] { return damaged([](TestVadModel& m) { m.tensors.push_back(m.tensors.back()); }); }, Kind::BadTensor,
         "appears twice"},
        {"missing tensor",
         [] { return damaged([](TestVadModel& m) { m.tensors.erase(m.tensors.begin() + 3); }); },
         Kind::MissingTensor, "tensor '_model.encoder.1.reparam_conv.weight' is missing"},
        {"quantised type", [] { return damaged([](TestVadModel& m) { m.tensor(kLayer1Weight).type = 2; }); },
         Kind::BadTensor, "has type 2"},
        {"too many dimensions",
         [] { return damaged([](TestVadModel& m) { m.tensor(kLayer1Weight).dims = {3, 8, 8, 1, 1, 1, 1}; }); },
         Kind::BadTensor, "7 dimensions"},
        {"negative dimension",
         [] { return damaged([](TestVadModel& m) { m.tensor(kLayer1Weight).dims = {3, -8, -8}; }); },
         Kind::BadTensor, "has shape [3, -8, -8]"},
        {"empty tensor name", [] { return damaged([](TestVadModel& m) { m.tensors.front().name.clear(); }); },
         Kind::BadTensor, "name length of 0"},
        {"not a number",
         [] {
             return damaged([](TestVadModel& m) {
                 m.tensor("_model.decoder.rnn.bias_hh").values[5] = std::numeric_limits<float>::quiet_NaN();
             });
         },
         Kind::BadTensor, "not a finite number"},
        {"infinity in a 16-bit tensor",
         [] {
             return damaged([](TestVadModel& m) {
                 // Half-precision floats have an infinity of their own, so the value survives
                 // storage in 16 bits and must be found after reading.
                 m.tensor(kLayer1Weight).values[0] = std::numeric_limits<float>::infinity();
             });
         },
         Kind::BadTensor, "not a finite number"},
        {"cut inside tensor data",
         [] {
             auto bytes = TestVadModel::small().bytes();
             // The last tensor holds a single 4-byte value; taking 3 bytes away leaves the 1 byte
             // that the message reports.
             bytes.resize(bytes.size() - 3);
             return bytes;
         },
         Kind::Truncated, "needs 4 bytes of data but the file holds only 1"},
        {"cut inside a tensor header",
         [] {
             auto bytes = TestVadModel::small().bytes();
             // Bytes after the last tensor are read as the start of another record, and six are
             // too few for its header.
             for (int i = 0; i < 6; ++i) {
                 bytes.push_back(std::byte{0});
             }
             return bytes;
         },
         Kind::Truncated, "ends inside the tensor record"},
    };
    for (const RejectionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = c.build();
        const auto model = parseSileroModel(bytes);
        // Ends the whole test when a file is accepted, since error() may not be read on a success;
        // the cases after it then do not run.
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().kind, c.kind) << model.error().message;
        EXPECT_NE(model.error().message.find(c.messagePart), std::string::npos) << model.error().message;
    }
}

// Damaged files, cut short at random places and with random bytes changed, are refused or give a
// network that runs; nothing is read outside the file (run this under AddressSanitizer).
TEST(SileroModelFile, SurvivesRandomlyDamagedFiles) {
    const std::vector<std::byte> original = TestVadModel::small(4).bytes();
    // A fixed seed makes a failing round repeat with the same standard library.
    std::mt19937 random(20260101);
    std::uniform_int_distribution<std::size_t> position(0, original.size() - 1);
    // The header and the tensor headers are where a change reaches the checks; aim half the changes there.
    std::uniform_int_distribution<std::size_t> headerPosition(0, 160);
    std::uniform_int_distribution<int> byteValue(0, 255);
    // Long enough for exactly one step, with 100 samples left pending, so an accepted network must
    // return one probability.
    const std::vector<float> audio(SileroVad::kStepSamples + 100, 0.25f);
    // Counts the files that got through. Were every file refused, the checks on a running network
    // would not have been tried at all, so the test demands at least one.
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::byte> bytes = original;
        // One to four changes per round. Odd rounds aim at the headers and even rounds at the
        // whole file.
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = round % 2 ? headerPosition(random) : position(random);
            bytes[at] = std::byte(static_cast<unsigned char>(byteValue(random)));
        }
        // The cut comes after the changes because their positions are drawn for the full length.
        // The new length is at least one byte short and may be 0.
        if (round % 3 == 0) {
            bytes.resize(position(random));
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const auto vad = SileroVad::fromBytes(bytes);
        if (!vad) {
            EXPECT_FALSE(vad.error().message.empty());
            continue;
        }
        ++accepted;
        const auto result = (*vad)->process((*vad)->makeState(), audio);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->stepProbabilities.size(), 1u);
        EXPECT_TRUE(std::isfinite(result->stepProbabilities.front()));
    }
    // Most single changes land in weight values, which stay valid.
    EXPECT_GT(accepted, 0);
}

// Both models start with the same values and differ only in the type they are written as. The
// comparison is exact, so a generated weight that 16 bits cannot hold without rounding would fail
// here.
TEST(SileroModelFile, SixteenAndThirtyTwoBitWeightsGiveTheSameNetwork) {
    TestVadModel halves = TestVadModel::small();
    TestVadModel floats = halves;
    for (test::TestTensor& t : floats.tensors) {
        t.type = 0;
    }
    const auto a = parseSileroModel(halves.bytes());
    const auto b = parseSileroModel(floats.bytes());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->network.basis, b->network.basis);
    for (std::size_t l = 0; l < a->network.encoder.size(); ++l) {
        EXPECT_EQ(a->network.encoder[l].weights, b->network.encoder[l].weights) << "layer " << l;
    }
    EXPECT_EQ(a->network.outputWeights, b->network.outputWeights);
}

TEST(SileroModelFile, RefusesFilesItCannotRead) {
    const auto missing = readSileroModelFile("/nonexistent/quorix/vad.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::Unreadable);
    EXPECT_NE(missing.error().message.find("/nonexistent/quorix/vad.bin"), std::string::npos);

    // A folder exists, so this is a different failure from a missing path: on Linux it can be
    // opened like a file and fails only when read.
    const auto folder = readSileroModelFile(QUORIX_SOURCE_DIR);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, Kind::Unreadable);
}

TEST(SileroModelFile, ReadsTheTrainedModel) {
    const std::string path = test::sharedModelPath("silero-vad-v6.2.0.ggml.bin");
    // An empty path means that the model is not installed; the test is then skipped rather than
    // failed.
    if (path.empty()) {
        GTEST_SKIP() << "silero-vad-v6.2.0.ggml.bin is not in the shared model folder";
    }
    const auto vad = SileroVad::load(path);
    ASSERT_TRUE(vad) << vad.error().message;
    EXPECT_EQ((*vad)->modelVersion(), "6.2.0");
    EXPECT_EQ((*vad)->stepSamples(), 512);
}

}  // namespace
}  // namespace quorix
