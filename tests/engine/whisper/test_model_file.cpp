/*
 * Builds Whisper-style model files for tests by joining the mel filters and vocabulary of a real
 * header file to weights drawn from a seeded generator. A header is parsed once, its
 * hyper-parameters are rewritten to the requested sizes, the tensors are generated, and both parts
 * are streamed to disk. The same TestModelSpec has to reach headerBytes and generateTensors,
 * because the sizes and the f16 flag in the header describe the tensors that follow it. Numbers
 * are copied in the machine's own byte order, both when reading and when writing.
 */
#include "test_model_file.h"

#include "engine/whisper/half_float.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace quorix::whisper::test {

namespace {

// Copies with memcpy instead of casting the pointer, since vocabulary strings of arbitrary length
// leave the offsets after them unaligned for T.
template <typename T>
T readAt(const std::vector<char>& bytes, size_t offset) {
    if (offset + sizeof(T) > bytes.size()) throw std::runtime_error("header file too short");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Grows out by sizeof(T) bytes, so the argument's type fixes the file layout: the uint16_t of
// floatToHalf takes two bytes, a float four.
template <typename T>
void append(std::vector<char>& out, T value) {
    // Copied into grown storage: a range insert makes g++ 12 at -O3 warn falsely (-Wstringop-overflow).
    const std::size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Moves the exponent from bias 127 to bias 15 and keeps the top 10 mantissa bits. For 1.0f the
// bits are 0x3f800000, the new exponent is 15 and the mantissa 0, which gives 0x3c00.
uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    // Magnitudes below 2^-14 become a zero of the same sign; no subnormal half is produced.
    if (exponent <= 0) return static_cast<uint16_t>(sign);
    // Magnitudes from 65536 up, and the all-ones exponent of infinity and NaN, end as infinity.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
    mantissa += 0x1000u;  // round to nearest
    // Rounding can carry out of the 23 mantissa bits: 0x7fffff + 0x1000 sets bit 23, so the value
    // just below 2.0 becomes exactly 2.0 (0x4000). At the top exponent the same carry leads to
    // infinity, as for 65520.
    if (mantissa & 0x800000u) {
        mantissa = 0;
        if (exponent + 1 >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
        return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent + 1) << 10));
    }
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

class Generator {
public:
    // The + 1 gives seed 0 a non-zero state; the xorshift steps in next() would never leave zero.
    explicit Generator(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Uniform in [-1, 1).
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The top 53 bits fit a double exactly, and dividing them by 2^52 gives [0, 2) before the
        // shift down by one.
        return static_cast<float>(static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0);
    }

private:
    uint64_t state_;
};

}  // namespace

// Keeps the part after the hyper-parameters twice: raw in body, which headerBytes can copy
// unchanged, and parsed into melFilters and vocabulary.
SharedHeader readSharedHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SharedHeader header;
    // The four magic bytes are skipped without a check. The last read covers bytes 44 to 47, so a
    // file shorter than 48 bytes has thrown before body is cut at 48.
    for (int i = 0; i < 11; ++i) header.hparams.push_back(readAt<int32_t>(bytes, 4 + 4 * static_cast<size_t>(i)));
    header.body.assign(bytes.begin() + 48, bytes.end());
    size_t offset = 48;
    header.nMels = readAt<int32_t>(bytes, offset);
    const int32_t nFft = readAt<int32_t>(bytes, offset + 4);
    offset += 8;
    // One row of nFft weights for each mel bin, rows stored one after another.
    header.melFilters.resize(static_cast<size_t>(header.nMels) * nFft);
    for (float& f : header.melFilters) {
        f = readAt<float>(bytes, offset);
        offset += 4;
    }
    const int32_t count = readAt<int32_t>(bytes, offset);
    offset += 4;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t length = readAt<uint32_t>(bytes, offset);
        offset += 4;
        // Strings are length-prefixed without a terminator, and the position in the list is the
        // token id.
        header.vocabulary.emplace_back(bytes.data() + offset, length);
        offset += length;
    }
    return header;
}

std::vector<char> headerBytes(const SharedHeader& header, const TestModelSpec& spec) {
    std::vector<char> out;
    append<uint32_t>(out, 0x67676d6c);
    // generateTensors makes the same choice between spec and header; the two must stay in step or
    // the tensor shapes contradict the header.
    const int32_t nVocab = spec.nVocab > 0 ? spec.nVocab : header.hparams[0];
    const int32_t nMels = spec.nMels > 0 ? spec.nMels : header.hparams[9];
    // The order is that of the file: vocabulary size at index 0 and mel bins at index 9, as read
    // above. The 1500 matches the rows of the encoder's positional embedding.
    const int32_t hparams[11] = {nVocab,           1500,         spec.state, spec.heads,
                                 spec.audioLayers, spec.textCtx, spec.state, spec.heads,
                                 spec.textLayers,  nMels,        spec.f16 ? 1 : 0};
    for (int32_t v : hparams) append(out, v);
    // With an unchanged mel count the stored bytes are reused as they are. A replaced nVocab
    // alters the hyper-parameter alone, while the list of strings keeps the header's length.
    if (nMels == header.nMels) {
        out.insert(out.end(), header.body.begin(), header.body.end());
        return out;
    }
    append<int32_t>(out, nMels);
    append<int32_t>(out, 201);
    for (int m = 0; m < nMels; ++m) {
        // Multiplying before dividing spreads the source rows evenly: going from 80 to 128 bins,
        // rows 0 and 1 copy row 0, rows 2 and 3 copy row 1, and row 127 copies row 79.
        const size_t source = static_cast<size_t>(m * header.nMels / nMels) * 201;
        for (size_t b = 0; b < 201; ++b) append(out, header.melFilters[source + b]);
    }
    // Offset of the vocabulary within body: two 32-bit counts, then four bytes per filter weight.
    // For 80 rows of 201 this is 8 + 16080 * 4 = 64328.
    const size_t vocabulary = 8 + header.melFilters.size() * 4;
    out.insert(out.end(), header.body.begin() + static_cast<std::ptrdiff_t>(vocabulary), header.body.end());
    return out;
}

// All random weights come from one sequence, so adding, removing or moving a tensor changes every
// random weight after it. The f16 flag does not disturb the sequence, because one value is drawn
// per element in either format.
std::vector<TensorRecord> generateTensors(const SharedHeader& header, const TestModelSpec& spec) {
    Generator random(spec.seed);
    const int n = spec.state;
    const int nVocab = spec.nVocab > 0 ? spec.nVocab : header.hparams[0];
    const int nMels = spec.nMels > 0 ? spec.nMels : header.hparams[9];
    std::vector<TensorRecord> tensors;
    // Calls fill once per element in storage order. The matrix flag marks tensors that may be
    // stored as halves; the others stay in single precision even with spec.f16.
    auto add = [&](const std::string& name, std::vector<int32_t> dims, auto fill, bool matrix) {
        size_t count = 1;
        for (int32_t d : dims) count *= static_cast<size_t>(d);
        // dims is moved from here, which is why the element count is taken first.
        TensorRecord t{name, std::move(dims), (spec.f16 && matrix) ? 1 : 0, {}};
        for (size_t i = 0; i < count; ++i) {
            const float v = fill(i);
            if (t.type == 1) {
                append(t.data, floatToHalf(v));
            } else {
                append(t.data, v);
            }
        }
        tensors.push_back(std::move(t));
    };
    auto uniform = [&](float scale) { return [&random, scale](size_t) { return scale * random.next(); }; };
    auto constant = [](float value) { return [value](size_t) { return value; }; };
    auto linear = [&](const std::string& prefix, int in, int out, bool bias) {
        // A uniform value in [-s, s) has variance s*s/3, so s = sqrt(3/in) gives variance 1/in and
        // a sum over in inputs neither grows nor shrinks much. For 64 inputs s is about 0.217.
        add(prefix + ".weight", {in, out}, uniform(std::sqrt(3.0f / static_cast<float>(in))), true);
        if (bias) add(prefix + ".bias", {out}, uniform(0.02f), false);
    };
    auto norm = [&](const std::string& prefix, int width) {
        add(prefix + ".weight", {width}, constant(1.0f), false);
        add(prefix + ".bias", {width}, constant(0.0f), false);
    };
    const int half = n / 2;
    add("encoder.positional_embedding", {n, 1500},
        [&](size_t i) {
            // With n = 64, element 130 is position 2, channel 2. Channels below half hold sines
            // and the rest cosines, with rates falling from 1 to 1/10000; the division by half - 1
            // needs a state of at least 4.
            const int position = static_cast<int>(i / static_cast<size_t>(n));
            const int channel = static_cast<int>(i % static_cast<size_t>(n));
            const int k = channel % half;
            const double rate = std::exp(-std::log(10000.0) * k / (half - 1));
            return static_cast<float>(channel < half ? std::sin(position * rate) : std::cos(position * rate));
        },
        false);
    // Same scaling as in linear, with 3 * nMels inputs feeding each output of a kernel three wide.
    add("encoder.conv1.weight", {3, nMels, n}, uniform(std::sqrt(3.0f / (3.0f * static_cast<float>(nMels)))), true);
    add("encoder.conv1.bias", {1, n}, uniform(0.02f), false);
    add("encoder.conv2.weight", {3, n, n}, uniform(std::sqrt(3.0f / (3.0f * static_cast<float>(n)))), true);
    add("encoder.conv2.bias", {1, n}, uniform(0.02f), false);
    for (int i = 0; i < spec.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        norm(p + ".attn_ln", n);
        linear(p + ".attn.query", n, n, true);
        linear(p + ".attn.key", n, n, false);
        linear(p + ".attn.value", n, n, true);
        linear(p + ".attn.out", n, n, true);
        norm(p + ".mlp_ln", n);
        linear(p + ".mlp.0", n, 4 * n, true);
        linear(p + ".mlp.2", 4 * n, n, true);
    }
    norm("encoder.ln_post", n);
    add("decoder.positional_embedding", {n, spec.textCtx}, uniform(0.1f), false);
    add("decoder.token_embedding.weight", {n, nVocab}, uniform(0.5f), true);
    for (int i = 0; i < spec.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        norm(p + ".attn_ln", n);
        linear(p + ".attn.query", n, n, true);
        linear(p + ".attn.key", n, n, false);
        linear(p + ".attn.value", n, n, true);
        linear(p + ".attn.out", n, n, true);
        norm(p + ".cross_attn_ln", n);
        linear(p + ".cross_attn.query", n, n, true);
        linear(p + ".cross_attn.key", n, n, false);
        linear(p + ".cross_attn.value", n, n, true);
        linear(p + ".cross_attn.out", n, n, true);
        norm(p + ".mlp_ln", n);
        linear(p + ".mlp.0", n, 4 * n, true);
        linear(p + ".mlp.2", 4 * n, n, true);
    }
    norm("decoder.ln", n);
    return tensors;
}

// Record layout: number of dimensions, name length, type, dimensions, name, data. No data size is
// stored, so dims and type must agree with the bytes in data. writeModel emits the same layout and
// has to change along with this.
std::vector<char> serialize(const std::vector<char>& header, const std::vector<TensorRecord>& tensors) {
    std::vector<char> out = header;
    for (const TensorRecord& t : tensors) {
        append<int32_t>(out, static_cast<int32_t>(t.dims.size()));
        append<int32_t>(out, static_cast<int32_t>(t.name.size()));
        append<int32_t>(out, t.type);
        for (int32_t d : t.dims) append(out, d);
        out.insert(out.end(), t.name.begin(), t.name.end());
        out.insert(out.end(), t.data.begin(), t.data.end());
    }
    return out;
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since writing to a failed stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Works on its own copy of the list; tensors already in single precision pass through untouched.
std::vector<TensorRecord> widenedToSingle(std::vector<TensorRecord> tensors) {
    for (TensorRecord& t : tensors) {
        if (t.type != 1) continue;
        std::vector<char> wide(t.data.size() * 2);
        for (size_t i = 0; i < t.data.size() / 2; ++i) {
            uint16_t half;
            std::memcpy(&half, t.data.data() + 2 * i, sizeof half);
            const float value = halfToFloat(half);
            std::memcpy(wide.data() + 4 * i, &value, sizeof value);
        }
        t.data = std::move(wide);
        t.type = 0;
    }
    return tensors;
}

void writeModel(const std::string& path, const std::vector<char>& header, const std::vector<TensorRecord>& tensors) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (const TensorRecord& t : tensors) {
        // Only the small record head is assembled here, and the weights go to the stream straight
        // from the tensor.
        std::vector<char> head;
        append<int32_t>(head, static_cast<int32_t>(t.dims.size()));
        append<int32_t>(head, static_cast<int32_t>(t.name.size()));
        append<int32_t>(head, t.type);
        for (int32_t d : t.dims) append(head, d);
        head.insert(head.end(), t.name.begin(), t.name.end());
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(t.data.data(), static_cast<std::streamsize>(t.data.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// False means just the missing header file; a header that cannot be read or a path that cannot be
// written throws.
bool writeTestModel(const std::string& sharedModelsDir, const std::string& path, const TestModelSpec& spec) {
    const std::string headerPath = sharedModelsDir + "/" + spec.header;
    if (!std::filesystem::exists(headerPath)) return false;
    const SharedHeader header = readSharedHeader(headerPath);
    writeModel(path, headerBytes(header, spec), generateTensors(header, spec));
    return true;
}

bool writeTestModelPair(const std::string& sharedModelsDir, const std::string& halfPath, const std::string& singlePath,
                        TestModelSpec spec) {
    const std::string headerPath = sharedModelsDir + "/" + spec.header;
    if (!std::filesystem::exists(headerPath)) return false;
    const SharedHeader header = readSharedHeader(headerPath);
    spec.f16 = true;
    // Generated once, as halves. Generating again in single precision would keep digits that the
    // halves have rounded away, and the two files would differ in value.
    std::vector<TensorRecord> tensors = generateTensors(header, spec);
    writeModel(halfPath, headerBytes(header, spec), tensors);
    // The last hyper-parameter has to say single precision before the second header is built.
    spec.f16 = false;
    writeModel(singlePath, headerBytes(header, spec), widenedToSingle(std::move(tensors)));
    return true;
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorix-whisper-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorix::whisper::test
