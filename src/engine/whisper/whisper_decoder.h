#pragma once

#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/workspace.h"

#include <memory>
#include <span>
#include <vector>

namespace quorix::whisper {

// The text decoder with its caches: the keys and values of the encoder output for the current
// window (cross-attention) and of every token decoded so far (causal self-attention). The caches
// hold half-precision values (rounded from the single-precision products, widened tile by tile
// inside the attention) and live in a Workspace; the token cache takes memory as tokens are decoded.
// Each head's keys (and values) are one block, [heads][positions][headDim], so a decoding step
// reads every head's cache as one contiguous stream.
class WhisperDecoder {
public:
    // With cache memory of its own.
    WhisperDecoder(const WhisperModel& model, ThreadPool& pool);
    // With cache memory shared with an encoder (see Workspace): after that encoder has run, the
    // decoder is given a window (setAudio) before it decodes again.
    WhisperDecoder(const WhisperModel& model, ThreadPool& pool, Workspace& workspace);

    // Takes the encoder output [1500][n] of a new window and clears the token cache.
    void setAudio(const std::vector<float>& encoded);
    // Forgets the decoded tokens, keeping the window's audio.
    void reset() { length_ = 0; }
    int length() const { return length_; }
    int capacity() const { return model_.hparams().nTextCtx; }

    // Appends tokens at the next positions (length() + tokens.size() must not exceed capacity())
    // and writes the logits of the given rows of `tokens` to logits[rows.size()][nVocab].
    void forward(std::span<const int> tokens, std::span<const int> rows, std::vector<float>& logits);

private:
    // Appends the products that write layer's outputs for `rows` inputs x, at position `position`
    // on, into a head-major cache of `positions` rows per head.
    void addCacheProducts(const float* x, int rows, const LinearWeights& layer, uint16_t* cache, int positions,
                          int position);

    // Layer l's cached keys or values ([heads][1500][headDim] for the audio, [heads][nTextCtx][headDim]
    // for the tokens).
    uint16_t* crossKeys(size_t l) const { return cache_ + l * audioCache_; }
    uint16_t* crossValues(size_t l) const { return cache_ + (layers_ + l) * audioCache_; }
    uint16_t* selfKeys(size_t l) const { return cache_ + 2 * layers_ * audioCache_ + l * textCache_; }
    uint16_t* selfValues(size_t l) const { return cache_ + 2 * layers_ * audioCache_ + (layers_ + l) * textCache_; }

    const WhisperModel& model_;
    ThreadPool& pool_;
    std::unique_ptr<Workspace> own_;
    Workspace& workspace_;
    size_t layers_;
    size_t audioCache_;
    size_t textCache_;
    uint16_t* cache_ = nullptr;  // taken from the workspace by setAudio
    int length_ = 0;
    int heads_;
    int headDim_;
    std::vector<Product> products_;
    std::vector<float> x_, normed_, q_, attended_, projected_, mlp_, picked_;
};

}  // namespace quorix::whisper
