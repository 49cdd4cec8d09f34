/*
 * Loads a model file into a WhisperModel, refusing it at the first thing that does not fit. The
 * sections are read strictly in file order, because the hyper-parameters from the header decide
 * the size of the mel filters, the limits of the vocabulary and the table of tensors to expect.
 * That table maps a tensor name to its shape and to the vector inside the model that receives the
 * data, so reading tensors is a lookup, a check and a copy. Sizes taken from the file are compared
 * with the bytes left before memory is allocated for them. A failed load hands back only the
 * error, and the partly filled model is dropped.
 */
#include "engine/whisper/whisper_model.h"

#include "engine/whisper/half_float.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::whisper {

namespace {

constexpr uint32_t kMagic = 0x67676d6c;
constexpr int32_t kFftBins = 201;
constexpr int32_t kAudioCtx = 1500;
constexpr int64_t kMaxDimension = 1 << 24;
constexpr int32_t kMaxNameLength = 256;
constexpr uint32_t kMaxTokenLength = 1024;

WhisperError error(WhisperError::Code code, std::string message) {
    return WhisperError{code, std::move(message)};
}

std::string shapeText(const std::vector<int64_t>& dims) {
    std::string text = "[";
    for (size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(dims[i]);
    }
    return text + "]";
}

// Shapes compare without their size-1 dimensions: a bias stored as [1, n] is the same as [n].
std::vector<int64_t> squeezed(const std::vector<int64_t>& dims) {
    // The order of the remaining sizes still counts: [1, 512] becomes [512], but [3, 80, 512] and
    // [80, 3, 512] stay different. A shape of only ones becomes empty.
    std::vector<int64_t> out;
    for (int64_t d : dims) {
        if (d != 1) out.push_back(d);
    }
    return out;
}

// Opens only a regular file: a pipe or device named like the model would block the open or the
// reads for good, so the open does not wait for a writer and anything else is refused at once.
std::FILE* openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    // The check uses the open descriptor, not the path, so it describes the very file that will be
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose releases both; on failure the
    // descriptor still belongs to this function and must be closed here.
    std::FILE* handle = ::fdopen(fd, "rb");
    if (handle == nullptr) ::close(fd);
    return handle;
}

// A read-only file that tracks its own size and position, so callers can ask how many bytes are
// left before they allocate. position_ stays at or below size_, which keeps the unsigned
// subtraction in remaining() from wrapping.
class File {
public:
    explicit File(const std::string& path) : handle_(openRegularFile(path)) {
        if (handle_ == nullptr) return;
        // If the size cannot be found, size_ stays 0 and every read of one byte or more fails,
        // which the reader reports as a truncated file.
        if (std::fseek(handle_, 0, SEEK_END) == 0) {
            const long end = std::ftell(handle_);
            if (end >= 0) size_ = static_cast<uint64_t>(end);
        }
        std::fseek(handle_, 0, SEEK_SET);
    }
    ~File() {
        if (handle_ != nullptr) std::fclose(handle_);
    }
    // A copy would close the same stream a second time in its destructor.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    uint64_t remaining() const { return size_ - position_; }
    uint64_t position() const { return position_; }

    // Reads all the bytes or reports failure. A request beyond the end fails without touching the
    // stream, but a short fread leaves position_ behind the real stream position, so reading
    // should not go on after a failure. Zero bytes succeed without using the destination.
    bool read(void* destination, uint64_t bytes) {
        if (bytes > remaining()) return false;
        if (bytes == 0) return true;
        if (std::fread(destination, 1, bytes, handle_) != bytes) return false;
        position_ += bytes;
        return true;
    }
    // Copies raw bytes in the machine's own byte order, so T must be a plain value type such as
    // int32_t.
    template <typename T>
    bool readValue(T& value) {
        return read(&value, sizeof value);
    }

private:
    std::FILE* handle_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

}  // namespace

// Fills the given model from the given file. It keeps references to both, and its table points at
// vectors inside the model, so both must outlive the reader and the model must not be moved while
// it works.
class ModelFileReader {
public:
    ModelFileReader(File& file, WhisperModel& model) : file_(file), model_(model) {}

    // The order is fixed: the later steps use hparams_, and the tensor table must exist before
    // tensors are matched against it. Building the table reads nothing from the file, so it has no
    // failure to report.
    std::expected<void, WhisperError> read() {
        if (auto r = readHeader(); !r) return r;
        if (auto r = readMelFilters(); !r) return r;
        if (auto r = readVocabulary(); !r) return r;
        buildTensorTable();
        if (auto r = readTensors(); !r) return r;
        return {};
    }

private:
    // What the file must supply for one tensor. The fastest-varying dimension comes first: a
    // convolution's {3, in, out} means rows of in * 3 weights, one row per output channel, which
    // matches the columns the encoder builds.
    struct Expected {
        std::vector<int64_t> dims;
        std::vector<float>* destination;
        // Where half-precision data stays as it is (the matrices: widened tile by tile while
        // computing, which halves the memory of a half-precision model).
        std::vector<uint16_t>* halfDestination = nullptr;
    };

    // Validates the numbers on which later allocations and divisions depend, so the rest of the
    // reader can use them without checking them again.
    std::expected<void, WhisperError> readHeader() {
        uint32_t magic = 0;
        if (!file_.readValue(magic)) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file is too short to be a model file"));
        }
        if (magic != kMagic) {
            char text[96];
            std::snprintf(text, sizeof text, "bad magic 0x%08x (a Whisper model file starts with 0x%08x)", magic, kMagic);
            return std::unexpected(error(WhisperError::Code::badMagic, text));
        }
        int32_t values[11];
        if (!file_.read(values, sizeof values)) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the hyper-parameters"));
        }
        HyperParameters& hp = model_.hparams_;
        // The values are assigned by position, so the member order of HyperParameters must stay
        // the order in the file.
        hp = HyperParameters{values[0], values[1], values[2], values[3], values[4], values[5],
                             values[6], values[7], values[8], values[9], values[10]};
        auto bad = [](std::string what) {
            return std::unexpected(error(WhisperError::Code::badHyperParameters, std::move(what)));
        };
        if (hp.nVocab != 51864 && hp.nVocab != 51865 && hp.nVocab != 51866) {
            return bad("n_vocab is " + std::to_string(hp.nVocab) + " but 51864, 51865 or 51866 was expected");
        }
        if (hp.nAudioCtx != kAudioCtx) {
            return bad("n_audio_ctx is " + std::to_string(hp.nAudioCtx) + " but 1500 was expected");
        }
        struct Range {
            const char* name;
            int32_t value;
            int32_t low;
            int32_t high;
        };
        const Range ranges[] = {
            {"n_audio_state", hp.nAudioState, 1, 8192}, {"n_audio_head", hp.nAudioHead, 1, 256},
            {"n_audio_layer", hp.nAudioLayer, 1, 256},  {"n_text_ctx", hp.nTextCtx, 8, 4096},
            {"n_text_state", hp.nTextState, 1, 8192},   {"n_text_head", hp.nTextHead, 1, 256},
            {"n_text_layer", hp.nTextLayer, 1, 256},
        };
        // This has to come before the remainder tests below: a head count of at least 1 rules out
        // division by zero, and a width of at most 8192 keeps products such as 4 * n well inside
        // an int.
        for (const Range& r : ranges) {
            if (r.value < r.low || r.value > r.high) {
                return bad(std::string(r.name) + " is " + std::to_string(r.value) + " but must be between " +
                           std::to_string(r.low) + " and " + std::to_string(r.high));
            }
        }
        // The width is split evenly among the heads, e.g. 384 / 6 = 64 values each; a remainder
        // would be lost in the integer division that gives the head size.
        if (hp.nAudioState % hp.nAudioHead != 0) {
            return bad("n_audio_state " + std::to_string(hp.nAudioState) + " is not a multiple of n_audio_head " +
                       std::to_string(hp.nAudioHead));
        }
        if (hp.nTextState % hp.nTextHead != 0) {
            return bad("n_text_state " + std::to_string(hp.nTextState) + " is not a multiple of n_text_head " +
                       std::to_string(hp.nTextHead));
        }
        // The decoder's cross-attention keys and values are projected from encoder output with
        // matrices of the text width, so the two widths must agree.
        if (hp.nTextState != hp.nAudioState) {
            return bad("n_text_state " + std::to_string(hp.nTextState) + " differs from n_audio_state " +
                       std::to_string(hp.nAudioState));
        }
        if (hp.nMels != 80 && hp.nMels != 128) {
            return bad("n_mels is " + std::to_string(hp.nMels) + " but 80 or 128 was expected");
        }
        // Only the last three digits select the format: 1001 counts as 1 and passes, 1002 counts
        // as 2 and is refused. The sign is tested separately because -1000 % 1000 is 0. The actual
        // data type is read again from each tensor's header.
        const int32_t ftype = hp.ftype % 1000;
        if (hp.ftype < 0 || (ftype != 0 && ftype != 1)) {
            return bad("ftype " + std::to_string(hp.ftype) +
                       " is not supported (only f32 and f16 model files can be read)");
        }
        return {};
    }

    std::expected<void, WhisperError> readMelFilters() {
        int32_t nMel = 0;
        int32_t nFft = 0;
        if (!file_.readValue(nMel) || !file_.readValue(nFft)) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the mel filters"));
        }
        // Equality with the validated nMels also bounds the allocation below: 80 x 201 floats take
        // 64,320 bytes.
        if (nMel != model_.hparams_.nMels || nFft != kFftBins) {
            return std::unexpected(error(WhisperError::Code::badMelFilters,
                                         "mel filters are " + std::to_string(nMel) + "x" + std::to_string(nFft) +
                                             " but " + std::to_string(model_.hparams_.nMels) + "x201 was expected"));
        }
        const uint64_t bytes = static_cast<uint64_t>(nMel) * nFft * sizeof(float);
        if (bytes > file_.remaining()) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the mel filters"));
        }
        model_.melFilters_.resize(static_cast<size_t>(nMel) * nFft);
        file_.read(model_.melFilters_.data(), bytes);
        for (float v : model_.melFilters_) {
            // Both tests are needed: NaN compares false with 0, so the sign test alone would let
            // it through.
            if (!std::isfinite(v) || v < 0.0f) {
                return std::unexpected(error(WhisperError::Code::badMelFilters,
                                             "the mel filters hold a negative or non-finite value"));
            }
        }
        return {};
    }

    std::expected<void, WhisperError> readVocabulary() {
        int32_t count = 0;
        if (!file_.readValue(count)) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file ends before the vocabulary"));
        }
        // The file may list fewer tokens than nVocab. With nVocab 51865 and 50257 entries, ids
        // 50257 to 51864 have no entry in vocabulary_, so an id must be checked against its size
        // before it is used as an index.
        const int32_t textTokens = model_.isMultilingual() ? 50257 : 50256;
        if (count < textTokens || count > model_.hparams_.nVocab) {
            return std::unexpected(error(WhisperError::Code::badVocabulary,
                                         "the vocabulary holds " + std::to_string(count) + " tokens but between " +
                                             std::to_string(textTokens) + " and " +
                                             std::to_string(model_.hparams_.nVocab) + " were expected"));
        }
        // Each entry takes at least its 4-byte length: a count the file cannot hold fails before allocating.
        if (static_cast<uint64_t>(count) * 4 > file_.remaining()) {
            return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the vocabulary"));
        }
        model_.vocabulary_.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            uint32_t length = 0;
            if (!file_.readValue(length)) {
                return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the vocabulary"));
            }
            // The length is unsigned, so a negative number in the file shows up as a huge one and
            // is refused here as well.
            if (length > kMaxTokenLength) {
                return std::unexpected(error(WhisperError::Code::badVocabulary,
                                             "token " + std::to_string(i) + " is " + std::to_string(length) +
                                                 " bytes long (at most 1024 are allowed)"));
            }
            if (length > file_.remaining()) {
                return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside the vocabulary"));
            }
            model_.vocabulary_[i].resize(length);
            file_.read(model_.vocabulary_[i].data(), length);
        }
        return {};
    }

    // Registers a matrix and its optional bias and sets the layer's sizes from the
    // hyper-parameters, not from the file. Without hasBias the bias vector stays empty, and a bias
    // tensor found in the file is refused as unknown. keepHalf lets half-precision weights stay
    // unwidened.
    void addLinear(const std::string& prefix, LinearWeights& layer, int in, int out, bool hasBias,
                   bool keepHalf = false) {
        layer.in = in;
        layer.out = out;
        table_[prefix + ".weight"] = Expected{{in, out}, &layer.weight, keepHalf ? &layer.weightHalf : nullptr};
        // With no half destination, a half-precision bias is widened to floats on reading.
        if (hasBias) table_[prefix + ".bias"] = Expected{{out}, &layer.bias};
    }
    void addNorm(const std::string& prefix, LayerNormWeights& norm, int n) {
        table_[prefix + ".weight"] = Expected{{n}, &norm.gamma};
        table_[prefix + ".bias"] = Expected{{n}, &norm.beta};
    }
    // The bias is listed as {1, out}, but a file that stores it as [out] also matches, since
    // size-1 dimensions are ignored in the comparison.
    void addConv(const std::string& prefix, ConvWeights& conv, int in, int out) {
        conv.in = in;
        conv.out = out;
        table_[prefix + ".weight"] = Expected{{3, in, out}, &conv.weight, &conv.weightHalf};
        table_[prefix + ".bias"] = Expected{{1, out}, &conv.bias};
    }

    // Lists the tensors the model must have, no more and no fewer: 15 for an encoder block, 24 for
    // a decoder block and 11 outside the blocks. With 4 layers on each side that makes 11 + 60 +
    // 96 = 167. A tensor added here also needs its line in weightBytes.
    void buildTensorTable() {
        const HyperParameters& hp = model_.hparams_;
        const int n = hp.nAudioState;
        table_["encoder.positional_embedding"] = Expected{{n, hp.nAudioCtx}, &model_.encoderPositions};
        addConv("encoder.conv1", model_.conv1, hp.nMels, n);
        addConv("encoder.conv2", model_.conv2, n, n);
        // The blocks get their final count before the table takes pointers into them; a later
        // resize could move the blocks and leave those pointers dangling.
        model_.encoderBlocks.resize(static_cast<size_t>(hp.nAudioLayer));
        for (int i = 0; i < hp.nAudioLayer; ++i) {
            const std::string p = "encoder.blocks." + std::to_string(i);
            EncoderBlockWeights& b = model_.encoderBlocks[static_cast<size_t>(i)];
            addNorm(p + ".attn_ln", b.attnLn, n);
            addLinear(p + ".attn.query", b.query, n, n, true, true);
            addLinear(p + ".attn.key", b.key, n, n, false, true);
            addLinear(p + ".attn.value", b.value, n, n, true, true);
            addLinear(p + ".attn.out", b.out, n, n, true, true);
            addNorm(p + ".mlp_ln", b.mlpLn, n);
            addLinear(p + ".mlp.0", b.fc1, n, 4 * n, true, true);
            addLinear(p + ".mlp.2", b.fc2, 4 * n, n, true, true);
        }
        addNorm("encoder.ln_post", model_.encoderLnPost, n);

        const int t = hp.nTextState;
        table_["decoder.positional_embedding"] = Expected{{t, hp.nTextCtx}, &model_.decoderPositions};
        // The embedding holds one row of t values per token. It is among the largest matrices, so
        // it too may stay in half precision.
        table_["decoder.token_embedding.weight"] =
            Expected{{t, hp.nVocab}, &model_.tokenEmbedding, &model_.tokenEmbeddingHalf};
        model_.decoderBlocks.resize(static_cast<size_t>(hp.nTextLayer));
        for (int i = 0; i < hp.nTextLayer; ++i) {
            const std::string p = "decoder.blocks." + std::to_string(i);
            DecoderBlockWeights& b = model_.decoderBlocks[static_cast<size_t>(i)];
            addNorm(p + ".attn_ln", b.attnLn, t);
            addLinear(p + ".attn.query", b.query, t, t, true, true);
            addLinear(p + ".attn.key", b.key, t, t, false, true);
            addLinear(p + ".attn.value", b.value, t, t, true, true);
            addLinear(p + ".attn.out", b.out, t, t, true, true);
            addNorm(p + ".cross_attn_ln", b.crossLn, t);
            addLinear(p + ".cross_attn.query", b.crossQuery, t, t, true, true);
            addLinear(p + ".cross_attn.key", b.crossKey, t, t, false, true);
            addLinear(p + ".cross_attn.value", b.crossValue, t, t, true, true);
            addLinear(p + ".cross_attn.out", b.crossOut, t, t, true, true);
            addNorm(p + ".mlp_ln", b.mlpLn, t);
            addLinear(p + ".mlp.0", b.fc1, t, 4 * t, true, true);
            addLinear(p + ".mlp.2", b.fc2, 4 * t, t, true, true);
        }
        addNorm("decoder.ln", model_.decoderLn, t);
    }

    // Tensors may come in any order, and the file gives no count: reading goes on until no bytes
    // are left, so stray bytes at the end are taken for another header. Each tensor must be known,
    // new and of the right shape before its data is read, and a final pass looks for absent ones.
    std::expected<void, WhisperError> readTensors() {
        std::set<std::string> seen;
        while (file_.remaining() > 0) {
            int32_t header[3];
            if (!file_.read(header, sizeof header)) {
                return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside a tensor header"));
            }
            const int32_t nDims = header[0];
            const int32_t nameLength = header[1];
            const int32_t type = header[2];
            if (nDims < 1 || nDims > 4) {
                return std::unexpected(error(WhisperError::Code::badTensor,
                                             "a tensor has " + std::to_string(nDims) + " dimensions (1 to 4 are allowed)"));
            }
            // Tested before the cast to size_t, where a negative length would turn into an
            // enormous one.
            if (nameLength < 1 || nameLength > kMaxNameLength) {
                return std::unexpected(error(WhisperError::Code::badTensor,
                                             "a tensor name is " + std::to_string(nameLength) +
                                                 " bytes long (1 to 256 are allowed)"));
            }
            std::vector<int64_t> dims(static_cast<size_t>(nDims));
            for (int64_t& d : dims) {
                int32_t value = 0;
                if (!file_.readValue(value)) {
                    return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside a tensor header"));
                }
                d = value;
            }
            std::string name(static_cast<size_t>(nameLength), '\0');
            if (!file_.read(name.data(), name.size())) {
                return std::unexpected(error(WhisperError::Code::truncated, "the file ends inside a tensor name"));
            }
            // The cleaned name is for messages only; the lookup below uses the raw bytes. The
            // dimensions are checked after the name has been read so that the message can say
            // which tensor is wrong.
            const std::string quoted = "tensor '" + printable(name) + "'";
            for (int64_t d : dims) {
                if (d < 1 || d > kMaxDimension) {
                    return std::unexpected(error(WhisperError::Code::badTensor,
                                                 quoted + " has an impossible shape " + shapeText(dims)));
                }
            }
            if (type != 0 && type != 1) {
                return std::unexpected(error(WhisperError::Code::badTensor,
                                             quoted + " has data type " + std::to_string(type) +
                                                 " (only f32 and f16 can be read)"));
            }
            const auto found = table_.find(name);
            if (found == table_.end()) {
                return std::unexpected(error(WhisperError::Code::badTensor,
                                             quoted + " is not part of a model with these hyper-parameters"));
            }
            // insert reports false for a name already in the set. Without this test a second copy
            // would silently replace the first.
            if (!seen.insert(name).second) {
                return std::unexpected(error(WhisperError::Code::badTensor, quoted + " appears twice"));
            }
            if (squeezed(dims) != squeezed(found->second.dims)) {
                return std::unexpected(error(WhisperError::Code::badTensor,
                                             quoted + " has shape " + shapeText(dims) + " but " +
                                                 shapeText(found->second.dims) + " was expected"));
            }
            // The shape has already matched the table, so the product is bounded by the
            // hyper-parameters and cannot overflow 64 bits, which four arbitrary dimensions of up
            // to 2^24 could.
            uint64_t elements = 1;
            for (int64_t d : dims) elements *= static_cast<uint64_t>(d);
            const uint64_t bytes = elements * (type == 0 ? 4 : 2);
            if (bytes > file_.remaining()) {
                return std::unexpected(error(WhisperError::Code::truncated,
                                             quoted + " needs " + std::to_string(bytes) + " bytes but the file has " +
                                                 std::to_string(file_.remaining()) + " left"));
            }
            // A matrix ends up in only one of its two vectors. The other stays empty, and the
            // encoder's convolutions rely on that: an empty float vector tells them to use the
            // half-precision weights.
            std::vector<float>& destination = *found->second.destination;
            if (type == 0) {
                destination.resize(elements);
                file_.read(destination.data(), bytes);
            } else if (found->second.halfDestination != nullptr) {
                found->second.halfDestination->resize(elements);
                file_.read(found->second.halfDestination->data(), bytes);
            } else {
                // Norms, biases and positions are needed as floats, so their half-precision data
                // goes through a temporary buffer that is freed after widening.
                std::vector<uint16_t> half(elements);
                file_.read(half.data(), bytes);
                destination.resize(elements);
                halfToFloatRow(half.data(), destination.data(), elements);
            }
        }
        // Names enter seen only after being found in the table, so a table entry outside seen is a
        // missing tensor. The map is sorted, so the first missing name in byte order is the one
        // reported.
        for (const auto& [name, expected] : table_) {
            if (!seen.contains(name)) {
                return std::unexpected(error(WhisperError::Code::missingTensor, "tensor '" + name + "' is missing"));
            }
        }
        return {};
    }

    static std::string printable(const std::string& name) {
        std::string out;
        for (char c : name) {
            const auto u = static_cast<unsigned char>(c);
            out += (u >= 0x20 && u < 0x7f) ? c : '?';
        }
        return out;
    }

    File& file_;
    WhisperModel& model_;
    std::map<std::string, Expected> table_;
};

// Adds up the bytes of the weight values held, leaving out the mel filters, the vocabulary and any
// spare vector capacity. Since a matrix fills one of its two vectors, adding both counts it once:
// a 384 x 384 matrix gives 294,912 bytes in half precision and 589,824 in single.
size_t WhisperModel::weightBytes() const {
    size_t bytes = 0;
    // sizeof does not evaluate values[0], so empty vectors are fine here and add 0.
    auto add = [&bytes](const auto& values) { bytes += values.size() * sizeof(values[0]); };
    auto addLinear = [&add](const LinearWeights& layer) {
        add(layer.weight);
        add(layer.weightHalf);
        add(layer.bias);
    };
    auto addNorm = [&add](const LayerNormWeights& norm) {
        add(norm.gamma);
        add(norm.beta);
    };
    for (const ConvWeights* conv : {&conv1, &conv2}) {
        add(conv->weight);
        add(conv->weightHalf);
        add(conv->bias);
    }
    add(encoderPositions);
    for (const EncoderBlockWeights& b : encoderBlocks) {
        addNorm(b.attnLn);
        addNorm(b.mlpLn);
        for (const LinearWeights* layer : {&b.query, &b.key, &b.value, &b.out, &b.fc1, &b.fc2}) addLinear(*layer);
    }
    addNorm(encoderLnPost);
    add(decoderPositions);
    add(tokenEmbedding);
    add(tokenEmbeddingHalf);
    for (const DecoderBlockWeights& b : decoderBlocks) {
        addNorm(b.attnLn);
        addNorm(b.crossLn);
        addNorm(b.mlpLn);
        for (const LinearWeights* layer : {&b.query, &b.key, &b.value, &b.out, &b.crossQuery, &b.crossKey,
                                           &b.crossValue, &b.crossOut, &b.fc1, &b.fc2}) {
            addLinear(*layer);
        }
    }
    addNorm(decoderLn);
    return bytes;
}

// The model is filled through a non-const pointer and handed out as const, so callers that share
// it, such as an encoder and a decoder, see weights that no longer change. On an error the only
// pointer to it goes out of scope and frees what had been read.
std::expected<std::shared_ptr<const WhisperModel>, WhisperError> WhisperModel::load(const std::string& path) {
    File file(path);
    if (!file.isOpen()) {
        return std::unexpected(error(WhisperError::Code::fileUnreadable, "cannot open model file " + path +
                                                                         " (missing, unreadable or not a regular file)"));
    }
    auto model = std::make_shared<WhisperModel>();
    ModelFileReader reader(file, *model);
    if (auto result = reader.read(); !result) return std::unexpected(result.error());
    return std::shared_ptr<const WhisperModel>(std::move(model));
}

}  // namespace quorix::whisper
