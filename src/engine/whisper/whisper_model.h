#pragma once

#include "engine/whisper/whisper_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quorix::whisper {

// The eleven hyper-parameters at the head of a model file, in file order.
struct HyperParameters {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;
};

// A fully connected layer: weight rows are output features ([out][in], row-major), held either
// in single precision (weight) or, when the file stores them so, in half precision (weightHalf);
// the other one is empty.
struct LinearWeights {
    std::vector<float> weight;
    std::vector<uint16_t> weightHalf;
    std::vector<float> bias;  // empty when the layer has none (attention keys)
    int in = 0;
    int out = 0;
};

struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;
};

struct EncoderBlockWeights {
    LayerNormWeights attnLn;
    LinearWeights query, key, value, out;
    LayerNormWeights mlpLn;
    LinearWeights fc1, fc2;
};

struct DecoderBlockWeights {
    LayerNormWeights attnLn;
    LinearWeights query, key, value, out;
    LayerNormWeights crossLn;
    LinearWeights crossQuery, crossKey, crossValue, crossOut;
    LayerNormWeights mlpLn;
    LinearWeights fc1, fc2;
};

// A width-3 convolution; like a layer, its kernel is held in one of the two precisions.
struct ConvWeights {
    std::vector<float> weight;  // [out][in][3]
    std::vector<uint16_t> weightHalf;
    std::vector<float> bias;  // [out]
    int in = 0;
    int out = 0;
};

// A loaded Whisper model: hyper-parameters, mel filter bank, vocabulary and weights. Matrices stay
// in the precision the file stores them in (half-precision ones are widened tile by tile while
// computing); vectors (biases, norms, positions) are held in single precision. Immutable once
// loaded; one model serves any number of contexts.
class WhisperModel {
public:
    // Reads and validates a ggml Whisper model file. The file is untrusted: every count, dimension,
    // name and size is checked against what the hyper-parameters imply and against the file's
    // length before anything is allocated for it.
    [[nodiscard]] static std::expected<std::shared_ptr<const WhisperModel>, WhisperError> load(const std::string& path);

    const HyperParameters& hparams() const { return hparams_; }
    bool isMultilingual() const { return hparams_.nVocab >= 51865; }

    // Mel filter bank, [nMels][201] row-major.
    const std::vector<float>& melFilters() const { return melFilters_; }
    // Token byte strings as stored in the file (index = token id).
    const std::vector<std::string>& vocabulary() const { return vocabulary_; }
    // Bytes the weights take in memory.
    size_t weightBytes() const;

    // Weights (public for the compute stages; read-only).
    std::vector<float> encoderPositions;  // [nAudioCtx][nAudioState]
    ConvWeights conv1, conv2;
    std::vector<EncoderBlockWeights> encoderBlocks;
    LayerNormWeights encoderLnPost;

    std::vector<float> decoderPositions;  // [nTextCtx][nTextState]
    std::vector<float> tokenEmbedding;    // [nVocab][nTextState], or empty when held in half precision:
    std::vector<uint16_t> tokenEmbeddingHalf;
    std::vector<DecoderBlockWeights> decoderBlocks;
    LayerNormWeights decoderLn;

private:
    friend class ModelFileReader;
    HyperParameters hparams_;
    std::vector<float> melFilters_;
    std::vector<std::string> vocabulary_;
};

}  // namespace quorix::whisper
