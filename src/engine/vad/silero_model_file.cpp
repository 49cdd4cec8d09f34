/*
 * Reads a voice-activity model from disk and turns it into a network whose weights are laid out
 * for the inference pass. readSileroModelFile() loads the bytes and parseSileroModel() goes
 * through them front to back: magic, model name, hyper-parameters, tensor records. The
 * hyper-parameters fix the shape of the tensors that may follow, so they are checked first and
 * readTensors() holds the records against them. buildNetwork() runs last and relies on those
 * checks, since it indexes the arrays without testing bounds. Problems in the file's content come
 * back as a VadModelError with a kind and a message.
 */
#include "engine/vad/silero_model_file.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace quorix {

namespace {

// Compared with the value int32() assembles from little-endian bytes, so a matching file starts
// with the byte 0x6c.
constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::string_view kModelName = "silero-16k";
constexpr int kWindowSize = 512;
constexpr int kContextSize = 64;
constexpr int kEncoderLayers = 4;
// The encoder halves the time axis in its middle two layers: four spectrum frames become one.
constexpr std::array<int, kEncoderLayers> kEncoderStrides = {1, 2, 2, 1};
// The limits on channels and kernels also bound the tensor sizes: the largest encoder weight can
// have 15 * 1024 * 1024 values, so the element counts worked out later cannot overflow.
constexpr int kMaxChannels = 1024;
constexpr int kMaxKernel = 15;
constexpr int kMaxDims = 4;
// Applies to the model name and to tensor names alike.
constexpr std::int32_t kMaxNameLength = 256;
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;

// The tensor names must match the file byte for byte: they are the keys of the expected shapes,
// and buildNetwork() looks the data up by them again.
const std::string kBasisName = "_model.stft.forward_basis_buffer";
const std::string kInputWeightsName = "_model.decoder.rnn.weight_ih";
const std::string kRecurrentWeightsName = "_model.decoder.rnn.weight_hh";
const std::string kInputBiasName = "_model.decoder.rnn.bias_ih";
const std::string kRecurrentBiasName = "_model.decoder.rnn.bias_hh";
const std::string kOutputWeightsName = "_model.decoder.decoder.2.weight";
const std::string kOutputBiasName = "_model.decoder.decoder.2.bias";

// Layer 2 and "bias" give "_model.encoder.2.reparam_conv.bias".
std::string encoderName(int layer, const char* part) {
    return "_model.encoder." + std::to_string(layer) + ".reparam_conv." + part;
}

VadModelError fail(VadModelError::Kind kind, std::string message) { return {kind, std::move(message)}; }

// Widens a 16-bit float to 32 bits by rebuilding its bit fields, which loses nothing because the
// wider format holds every half value exactly.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits = 0;
    if (exponent == 0x1f) {
        // Infinity and NaN stay what they are, so that readTensors() can refuse them with its
        // finite check.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent bias goes from 15 to 127, hence 112, and the mantissa from 10 to 23 bits,
        // hence 13. 0x3c00 has exponent 15, which becomes 127, and so gives 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal half: normalise it.
        std::uint32_t e = 113;
        // Shifts until the leading one reaches bit 10, where it becomes the implicit bit and is
        // masked off. For 0x0001 that takes ten shifts, so e drops from 113 to 103 and the value
        // is 2^(103 - 127) = 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3ffu) << 13);
    } else {
        // Zero keeps its sign.
        bits = sign;
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A cursor over the file's bytes, which it does not own and which must outlive it. Both reading
// methods test the length before they move, so offset_ stays within the data and remaining()
// cannot wrap round. A failed read leaves the position where it was.
class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - offset_; }
    std::size_t offset() const { return offset_; }

    // Reads a little-endian value whatever the byte order of the machine: starting from the
    // highest byte, 00 02 00 00 becomes 512.
    std::optional<std::int32_t> int32() {
        if (remaining() < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | std::to_integer<std::uint32_t>(bytes_[offset_ + static_cast<std::size_t>(i)]);
        }
        offset_ += 4;
        return static_cast<std::int32_t>(value);
    }

    // The result is a view into the file's bytes, not a copy.
    std::optional<std::span<const std::byte>> take(std::size_t count) {
        if (remaining() < count) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(offset_, count);
        offset_ += count;
        return part;
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t offset_ = 0;
};

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

// Size-1 dimensions do not change the layout of the data; shapes are compared without them.
std::vector<std::int64_t> withoutUnitDims(const std::vector<std::int64_t>& shape) {
    // {256, 1, 258} and {256, 258} both become {256, 258}. A shape of {1} becomes empty and so
    // equals one written with no dimensions at all.
    std::vector<std::int64_t> result;
    for (std::int64_t d : shape) {
        if (d != 1) {
            result.push_back(d);
        }
    }
    return result;
}

// One array from the file, held as 32-bit floats whichever of the two types it was stored in.
struct Tensor {
    std::vector<std::int64_t> shape;  // as written in the file, fastest-varying dimension first
    std::vector<float> values;        // in file order
};

// The sizes that shape the network. Once readHyperParameters() returns them, the layers chain from
// one to the next, the last one feeds the LSTM, and the LSTM feeds a single output.
struct HyperParameters {
    SileroModelVersion version;
    struct Layer {
        int in = 0;
        int out = 0;
        int kernel = 0;
    };
    std::vector<Layer> layers;
    int lstmInput = 0;
    int lstmHidden = 0;
    int outputIn = 0;
    int outputOut = 0;
};

// Takes 22 integers in a fixed order: three version numbers, window, context, layer count, then
// in, out and kernel for the four layers, and four sizes for the LSTM and output. Later code
// depends on the reader standing at the first tensor record afterwards, so the order and number of
// reads must not change.
std::expected<HyperParameters, VadModelError> readHyperParameters(Reader& reader) {
    const auto truncated = [] {
        return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends inside its hyper-parameters"));
    };
    const auto bad = [](std::string message) {
        return std::unexpected(fail(VadModelError::Kind::BadHyperParameters, std::move(message)));
    };
    HyperParameters hp;
    // The whole group is read before any value is used, so the optionals can be dereferenced
    // freely after the loop.
    std::array<std::optional<std::int32_t>, 6> head;
    for (auto& value : head) {
        value = reader.int32();
        if (!value) {
            return truncated();
        }
    }
    hp.version = {*head[0], *head[1], *head[2]};
    if (hp.version.major < 0 || hp.version.minor < 0 || hp.version.patch < 0) {
        return bad("the model version is negative");
    }
    if (*head[3] != kWindowSize) {
        return bad("window size " + std::to_string(*head[3]) + " but " + std::to_string(kWindowSize) +
                   " was expected");
    }
    if (*head[4] != kContextSize) {
        return bad("context size " + std::to_string(*head[4]) + " but " + std::to_string(kContextSize) +
                   " was expected");
    }
    if (*head[5] != kEncoderLayers) {
        return bad("encoder layer count " + std::to_string(*head[5]) + " but " + std::to_string(kEncoderLayers) +
                   " was expected");
    }
    // Safe to run over the constant, since the file's own layer count was just found equal to it.
    for (int i = 0; i < kEncoderLayers; ++i) {
        const auto in = reader.int32();
        const auto out = reader.int32();
        const auto kernel = reader.int32();
        if (!in || !out || !kernel) {
            return truncated();
        }
        const std::string layer = "encoder layer " + std::to_string(i);
        if (*in < 1 || *in > kMaxChannels || *out < 1 || *out > kMaxChannels) {
            return bad(layer + " has " + std::to_string(*in) + " -> " + std::to_string(*out) +
                       " channels, outside 1.." + std::to_string(kMaxChannels));
        }
        // An odd kernel padded by half its size on both sides keeps the length at stride 1: four
        // frames and kernel 3 give 4 + 2 - 3 + 1 = 4.
        if (*kernel < 1 || *kernel > kMaxKernel || *kernel % 2 == 0) {
            return bad(layer + " has kernel size " + std::to_string(*kernel) + "; an odd size up to " +
                       std::to_string(kMaxKernel) + " was expected");
        }
        // back() is still the previous layer here, because the current one is appended after its
        // checks.
        if (i > 0 && *in != hp.layers.back().out) {
            return bad(layer + " takes " + std::to_string(*in) + " channels but the layer before gives " +
                       std::to_string(hp.layers.back().out));
        }
        hp.layers.push_back({*in, *out, *kernel});
    }
    // The Fourier size is 2 * (bins - 1), so a single bin would make it, and the hop, zero.
    if (hp.layers.front().in < 2) {
        return bad("the first encoder layer must take at least 2 frequency bins");
    }
    std::array<std::optional<std::int32_t>, 4> tail;
    for (auto& value : tail) {
        value = reader.int32();
        if (!value) {
            return truncated();
        }
    }
    hp.lstmInput = *tail[0];
    hp.lstmHidden = *tail[1];
    hp.outputIn = *tail[2];
    hp.outputOut = *tail[3];
    if (hp.lstmInput != hp.layers.back().out) {
        return bad("LSTM input size " + std::to_string(hp.lstmInput) + " but the encoder gives " +
                   std::to_string(hp.layers.back().out));
    }
    if (hp.lstmHidden < 1 || hp.lstmHidden > kMaxChannels) {
        return bad("LSTM hidden size " + std::to_string(hp.lstmHidden) + " outside 1.." +
                   std::to_string(kMaxChannels));
    }
    if (hp.outputIn != hp.lstmHidden || hp.outputOut != 1) {
        return bad("output convolution " + std::to_string(hp.outputIn) + " -> " + std::to_string(hp.outputOut) +
                   " but " + std::to_string(hp.lstmHidden) + " -> 1 was expected");
    }
    return hp;
}

// Reads records until the bytes run out; they may come in any order, but each expected tensor must
// appear exactly once. Bytes left over after the last tensor are taken as another record and so
// lead to an error.
std::expected<std::map<std::string, Tensor>, VadModelError> readTensors(
    Reader& reader, const std::map<std::string, std::vector<std::int64_t>>& expected) {
    std::map<std::string, Tensor> tensors;
    while (reader.remaining() > 0) {
        // Remembered before reading, because the messages must name where the record starts and
        // its name is not known yet.
        const std::size_t recordOffset = reader.offset();
        const std::string where = "tensor record at byte " + std::to_string(recordOffset);
        const auto dims = reader.int32();
        const auto nameLength = reader.int32();
        const auto type = reader.int32();
        if (!dims || !nameLength || !type) {
            return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends inside the " + where));
        }
        if (*dims < 0 || *dims > kMaxDims) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                        where + " has " + std::to_string(*dims) + " dimensions"));
        }
        // Must come before the cast to an unsigned size below, where a negative length would turn
        // into a huge one.
        if (*nameLength < 1 || *nameLength > kMaxNameLength) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                        where + " has a name length of " + std::to_string(*nameLength)));
        }
        std::vector<std::int64_t> shape;
        for (int d = 0; d < *dims; ++d) {
            const auto size = reader.int32();
            if (!size) {
                return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends inside the " + where));
            }
            shape.push_back(*size);
        }
        const auto nameBytes = reader.take(static_cast<std::size_t>(*nameLength));
        if (!nameBytes) {
            return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends inside the " + where));
        }
        const std::string name(reinterpret_cast<const char*>(nameBytes->data()), nameBytes->size());
        // The name is looked up before type and shape are judged, so the later messages can quote
        // a known name.
        const auto known = expected.find(name);
        if (known == expected.end()) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor, "unexpected tensor '" + name + "'"));
        }
        if (tensors.contains(name)) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor, "tensor '" + name + "' appears twice"));
        }
        if (*type != kTypeF32 && *type != kTypeF16) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                        "tensor '" + name + "' has type " + std::to_string(*type) +
                                            "; 32-bit or 16-bit float was expected"));
        }
        for (std::int64_t size : shape) {
            if (size < 1) {
                return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                            "tensor '" + name + "' has shape " + shapeText(shape)));
            }
        }
        if (withoutUnitDims(shape) != withoutUnitDims(known->second)) {
            return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                        "tensor '" + name + "' has shape " + shapeText(shape) + " but " +
                                            shapeText(known->second) + " was expected"));
        }
        // Counted from the expected shape, which the file's shape equals apart from dimensions of
        // size 1. Its factors come from checked hyper-parameters, so the product is bounded.
        std::size_t count = 1;
        for (std::int64_t size : known->second) {
            count *= static_cast<std::size_t>(size);
        }
        const std::size_t elementBytes = *type == kTypeF32 ? 4 : 2;
        // Taking the data first means that memory for the floats is set aside only when the file
        // really holds that many bytes.
        const auto data = reader.take(count * elementBytes);
        if (!data) {
            return std::unexpected(fail(VadModelError::Kind::Truncated,
                                        "tensor '" + name + "' needs " + std::to_string(count * elementBytes) +
                                            " bytes of data but the file holds only " +
                                            std::to_string(reader.remaining())));
        }
        Tensor tensor{shape, std::vector<float>(count)};
        for (std::size_t i = 0; i < count; ++i) {
            const std::byte* p = data->data() + i * elementBytes;
            // The values are put together byte by byte, which gives the same result on any machine
            // and does not need the data to be aligned.
            if (elementBytes == 4) {
                std::uint32_t bits = 0;
                for (int b = 3; b >= 0; --b) {
                    bits = (bits << 8) | std::to_integer<std::uint32_t>(p[b]);
                }
                std::memcpy(&tensor.values[i], &bits, sizeof bits);
            } else {
                const auto half = static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                                             (std::to_integer<unsigned>(p[1]) << 8));
                tensor.values[i] = halfToFloat(half);
            }
            // One NaN or infinity in the weights would spread through the network's results, so
            // the model is refused as a whole.
            if (!std::isfinite(tensor.values[i])) {
                return std::unexpected(fail(VadModelError::Kind::BadTensor,
                                            "tensor '" + name + "' holds a value that is not a finite number"));
            }
        }
        tensors.emplace(name, std::move(tensor));
    }
    // Unknown and repeated names have been refused above, so what is left to find is an expected
    // tensor that did not turn up.
    for (const auto& [name, shape] : expected) {
        if (!tensors.contains(name)) {
            return std::unexpected(fail(VadModelError::Kind::MissingTensor, "tensor '" + name + "' is missing"));
        }
    }
    return tensors;
}

// Builds the network from checked sizes and tensors, reordering weights so that values sharing an
// input lie side by side, with the output index running fastest. It empties some of the tensors by
// moving their values out, so the map must not be used again afterwards.
SileroNetwork buildNetwork(const HyperParameters& hp, std::map<std::string, Tensor>& tensors) {
    SileroNetwork net;
    net.windowSize = kWindowSize;
    net.contextSize = kContextSize;
    // 129 bins give a Fourier size of 256 and a hop of 128.
    net.frequencyBins = hp.layers.front().in;
    net.fftSize = 2 * (net.frequencyBins - 1);
    net.hopSize = net.fftSize / 2;

    // File: filter c at sample n is at [c * fft + n]; the pass wants [n * filters + c].
    const int filters = 2 * net.frequencyBins;
    const auto& basis = tensors.at(kBasisName).values;
    net.basis.resize(basis.size());
    // With 3 bins there are 6 filters over 4 samples: filter 2 at sample 1 moves from 2 * 4 + 1 =
    // 9 to 1 * 6 + 2 = 8.
    for (int c = 0; c < filters; ++c) {
        for (int n = 0; n < net.fftSize; ++n) {
            net.basis[static_cast<std::size_t>(n) * filters + c] = basis[static_cast<std::size_t>(c) * net.fftSize + n];
        }
    }

    // File: [out][in][kernel]; the pass wants [kernel][in][out].
    for (int l = 0; l < kEncoderLayers; ++l) {
        const auto& shape = hp.layers[static_cast<std::size_t>(l)];
        // The stride comes from the constant table, as the file does not carry it.
        SileroConvLayer layer{shape.in, shape.out, shape.kernel, kEncoderStrides[static_cast<std::size_t>(l)], {}, {}};
        const auto& weights = tensors.at(encoderName(l, "weight")).values;
        layer.weights.resize(weights.size());
        // For 2 inputs, 3 outputs and kernel 3, the weight with o = 1, i = 1, k = 2 moves from (1
        // * 2 + 1) * 3 + 2 = 11 to (2 * 2 + 1) * 3 + 1 = 16.
        for (int o = 0; o < shape.out; ++o) {
            for (int i = 0; i < shape.in; ++i) {
                for (int k = 0; k < shape.kernel; ++k) {
                    layer.weights[(static_cast<std::size_t>(k) * shape.in + i) * shape.out + o] =
                        weights[(static_cast<std::size_t>(o) * shape.in + i) * shape.kernel + k];
                }
            }
        }
        // A bias has one value per output channel, so there is no order to change and the values
        // can be moved.
        layer.bias = std::move(tensors.at(encoderName(l, "bias")).values);
        net.encoder.push_back(std::move(layer));
    }

    // File: [gate][input]; the pass wants [input][gate].
    net.lstmInput = hp.lstmInput;
    net.lstmHidden = hp.lstmHidden;
    // An LSTM has four sets of weights per hidden unit, stored here as 4 * hidden rows.
    const int gates = 4 * hp.lstmHidden;
    // Swaps rows and columns. Both LSTM matrices have the same number of rows and differ in the
    // number of inputs, which is why that is a parameter.
    const auto transposeGates = [gates](const std::vector<float>& source, int inputs) {
        std::vector<float> result(source.size());
        for (int g = 0; g < gates; ++g) {
            for (int i = 0; i < inputs; ++i) {
                result[static_cast<std::size_t>(i) * gates + g] = source[static_cast<std::size_t>(g) * inputs + i];
            }
        }
        return result;
    };
    net.inputWeights = transposeGates(tensors.at(kInputWeightsName).values, hp.lstmInput);
    net.recurrentWeights = transposeGates(tensors.at(kRecurrentWeightsName).values, hp.lstmHidden);
    net.gateBias = tensors.at(kInputBiasName).values;
    const auto& recurrentBias = tensors.at(kRecurrentBiasName).values;
    // Both biases are constants added to the same gate sums, so adding them once here saves the
    // pass from doing it at each step. Their lengths are equal, as both were checked against the
    // gate count.
    for (std::size_t g = 0; g < net.gateBias.size(); ++g) {
        net.gateBias[g] += recurrentBias[g];
    }
    net.outputWeights = std::move(tensors.at(kOutputWeightsName).values);
    // The expected shape {1} guarantees that there is a first value.
    net.outputBias = tensors.at(kOutputBiasName).values.front();
    return net;
}

}  // namespace

// Checks run from the cheapest and most general to the most specific, so a foreign file is
// reported as not a model before its sizes are looked at. The result owns its weights and does not
// refer to the bytes.
std::expected<SileroModel, VadModelError> parseSileroModel(std::span<const std::byte> bytes) {
    Reader reader(bytes);
    const auto magic = reader.int32();
    // A file shorter than four bytes also ends up here, as not a model and not as truncated.
    if (!magic || static_cast<std::uint32_t>(*magic) != kMagic) {
        return std::unexpected(fail(VadModelError::Kind::NotAModel, "not a voice-activity model file (bad magic)"));
    }
    const auto nameLength = reader.int32();
    if (!nameLength) {
        return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends before its model name"));
    }
    // A length of 0 passes, unlike for tensor names, and is then refused because the empty name
    // differs from kModelName.
    if (*nameLength < 0 || *nameLength > kMaxNameLength) {
        return std::unexpected(fail(VadModelError::Kind::NotAModel,
                                    "model name length " + std::to_string(*nameLength) + " is not plausible"));
    }
    const auto name = reader.take(static_cast<std::size_t>(*nameLength));
    if (!name) {
        return std::unexpected(fail(VadModelError::Kind::Truncated, "the file ends inside its model name"));
    }
    const std::string modelName(reinterpret_cast<const char*>(name->data()), name->size());
    if (modelName != kModelName) {
        return std::unexpected(fail(VadModelError::Kind::NotAModel, "model '" + modelName + "' but '" +
                                                                        std::string(kModelName) + "' was expected"));
    }
    auto hp = readHyperParameters(reader);
    if (!hp) {
        return std::unexpected(hp.error());
    }

    // Four spectrum frames must come out of the encoder as exactly one.
    {
        // Only the sizes are filled in, so that the frame count comes from the same method the
        // network itself offers.
        SileroNetwork probe;
        probe.windowSize = kWindowSize;
        probe.contextSize = kContextSize;
        probe.fftSize = 2 * (hp->layers.front().in - 1);
        probe.hopSize = probe.fftSize / 2;
        int frames = probe.spectrumFrames();
        for (int l = 0; l < kEncoderLayers; ++l) {
            const int kernel = hp->layers[static_cast<std::size_t>(l)].kernel;
            // The usual length of a padded convolution, with a count below 1 held at 0. Four
            // frames with kernels of 3 go 4, then 3 / 2 + 1 = 2, then 1 / 2 + 1 = 1, and stay 1.
            frames = frames < 1 ? 0 : (frames + 2 * (kernel / 2) - kernel) / kEncoderStrides[static_cast<std::size_t>(l)] + 1;
        }
        // The transform must also fit into the 576 samples of window and context together, which
        // limits the bins to 289.
        if (probe.fftSize > kWindowSize + kContextSize || frames != 1) {
            return std::unexpected(fail(VadModelError::Kind::BadHyperParameters,
                                        "a Fourier size of " + std::to_string(probe.fftSize) +
                                            " does not fit the encoder (it must leave one frame)"));
        }
    }

    const std::int64_t bins = hp->layers.front().in;
    const std::int64_t gates = 4LL * hp->lstmHidden;
    // Shapes are written fastest-varying dimension first, as in the file, so they read in reverse
    // of the [out][in][kernel] order used in buildNetwork(). With 129 bins the basis is {256, 1,
    // 258}.
    std::map<std::string, std::vector<std::int64_t>> expected = {
        {kBasisName, {2 * (bins - 1), 1, 2 * bins}},
        {kInputWeightsName, {hp->lstmInput, gates}},
        {kRecurrentWeightsName, {hp->lstmHidden, gates}},
        {kInputBiasName, {gates}},
        {kRecurrentBiasName, {gates}},
        {kOutputWeightsName, {hp->lstmHidden}},
        {kOutputBiasName, {1}},
    };
    for (int l = 0; l < kEncoderLayers; ++l) {
        const auto& layer = hp->layers[static_cast<std::size_t>(l)];
        expected[encoderName(l, "weight")] = {layer.kernel, layer.in, layer.out};
        expected[encoderName(l, "bias")] = {layer.out};
    }
    // The reader now stands just behind the hyper-parameters, where the tensor records begin.
    auto tensors = readTensors(reader, expected);
    if (!tensors) {
        return std::unexpected(tensors.error());
    }
    return SileroModel{hp->version, buildNetwork(*hp, *tensors)};
}

// Loads the whole file into memory and parses it there; the buffer can go afterwards because the
// model holds its own copies.
std::expected<SileroModel, VadModelError> readSileroModelFile(const std::filesystem::path& path) {
    std::error_code error;
    // With the error code passed in, a missing file comes back as a value that can be reported and
    // not as an exception.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return std::unexpected(fail(VadModelError::Kind::Unreadable,
                                    "cannot read '" + path.string() + "': " + error.message()));
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxVadModelFileBytes) {
        // Appended piece by piece: "'" + std::string makes g++ 12 at -O3 warn falsely (-Wrestrict).
        std::string message = "'";
        message += path.string();
        message += "' is " + std::to_string(size) + " bytes, too large for a voice-activity model";
        return std::unexpected(fail(VadModelError::Kind::Unreadable, std::move(message)));
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    // A file that has shrunk since its size was taken gives a short read, which fails here. An
    // empty file reads successfully and is refused by the parser for its missing magic.
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::unexpected(fail(VadModelError::Kind::Unreadable, "cannot read '" + path.string() + "'"));
    }
    return parseSileroModel(bytes);
}

}  // namespace quorix
