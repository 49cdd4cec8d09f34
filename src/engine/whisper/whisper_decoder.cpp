/*
 * Runs the text decoder step by step, keeping attention keys and values as half floats so that
 * earlier tokens are not computed again. setAudio comes first for each window: it takes the cache
 * from the workspace and fills the part that depends on the audio. Each forward then appends its
 * tokens at length_, passes them through the layers and scores the requested rows against the
 * vocabulary.
 */
#include "engine/whisper/whisper_decoder.h"

#include "engine/whisper/half_float.h"
#include "engine/whisper/tensor_ops.h"

#include <algorithm>
#include <cstring>

namespace quorix::whisper {

// Creates a workspace of its own. workspace_ refers to *own_, so own_ has to be declared before
// it.
WhisperDecoder::WhisperDecoder(const WhisperModel& model, ThreadPool& pool)
    : model_(model),
      pool_(pool),
      own_(std::make_unique<Workspace>()),
      workspace_(*own_),
      layers_(static_cast<size_t>(model.hparams().nTextLayer)),
      audioCache_(static_cast<size_t>(model.hparams().nAudioCtx) * model.hparams().nTextState),
      textCache_(static_cast<size_t>(model.hparams().nTextCtx) * model.hparams().nTextState),
      heads_(model.hparams().nTextHead),
      headDim_(model.hparams().nTextState / model.hparams().nTextHead) {}

// Borrows the caller's workspace, which must outlive the decoder. Other users of it must be done
// before setAudio.
WhisperDecoder::WhisperDecoder(const WhisperModel& model, ThreadPool& pool, Workspace& workspace)
    : model_(model),
      pool_(pool),
      workspace_(workspace),
      layers_(static_cast<size_t>(model.hparams().nTextLayer)),
      audioCache_(static_cast<size_t>(model.hparams().nAudioCtx) * model.hparams().nTextState),
      textCache_(static_cast<size_t>(model.hparams().nTextCtx) * model.hparams().nTextState),
      heads_(model.hparams().nTextHead),
      headDim_(model.hparams().nTextState / model.hparams().nTextHead) {}

// Queues one product per head instead of one for the layer, so that each head's columns land
// directly in its own block of the cache. With headDim_ 64 and 448 positions, head 2 at position 5
// starts at (2 * 448 + 5) * 64 = 57664. Nothing is computed until the caller runs multiply, so x
// must stay unchanged until then.
void WhisperDecoder::addCacheProducts(const float* x, int rows, const LinearWeights& layer, uint16_t* cache,
                                      int positions, int position) {
    const Product whole = linearProduct(x, rows, layer, cache);
    for (int h = 0; h < heads_; ++h) {
        Product head = outputColumns(whole, h * headDim_, headDim_);
        head.cHalf = cache + (static_cast<size_t>(h) * positions + position) * headDim_;
        head.ldc = headDim_;
        products_.push_back(head);
    }
}

void WhisperDecoder::setAudio(const std::vector<float>& encoded) {
    const int frames = model_.hparams().nAudioCtx;
    // The factor 2 covers keys and values, each with an audio and a text part per layer.
    cache_ = workspace_.takeHalves(2 * layers_ * (audioCache_ + textCache_));
    products_.clear();
    for (size_t l = 0; l < layers_; ++l) {
        const DecoderBlockWeights& block = model_.decoderBlocks[l];
        addCacheProducts(encoded.data(), frames, block.crossKey, crossKeys(l), frames, 0);
        addCacheProducts(encoded.data(), frames, block.crossValue, crossValues(l), frames, 0);
    }
    // The products of all layers depend only on the encoded audio, so they can run as one batch.
    multiply(pool_, products_);
    // Old text entries need no clearing, as forward attends only to positions it has written
    // since.
    length_ = 0;
}

void WhisperDecoder::forward(std::span<const int> tokens, std::span<const int> rows, std::vector<float>& logits) {
    const HyperParameters& hp = model_.hparams();
    const int n = hp.nTextState;
    const int count = static_cast<int>(tokens.size());
    // offset + count must stay within nTextCtx, the length of both the position table and each
    // head's text cache.
    const int offset = length_;
    const size_t size = static_cast<size_t>(count) * n;
    x_.resize(size);
    normed_.resize(size);
    q_.resize(size);
    attended_.resize(size);
    projected_.resize(size);
    mlp_.resize(size * 4);

    // An empty float table means the embedding is held in half precision, and rows are widened as
    // they are read.
    const bool half = model_.tokenEmbedding.empty();
    for (int i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(tokens[i]) * n;
        float* row = x_.data() + static_cast<size_t>(i) * n;
        if (half) {
            halfToFloatRow(model_.tokenEmbeddingHalf.data() + at, row, static_cast<size_t>(n));
        } else {
            std::memcpy(row, model_.tokenEmbedding.data() + at, sizeof(float) * n);
        }
        const float* position = model_.decoderPositions.data() + static_cast<size_t>(offset + i) * n;
        for (int c = 0; c < n; ++c) row[c] += position[c];
    }

    const int headDim = headDim_;
    const auto textHeadStride = static_cast<size_t>(hp.nTextCtx) * headDim;
    const auto audioHeadStride = static_cast<size_t>(hp.nAudioCtx) * headDim;
    for (size_t l = 0; l < model_.decoderBlocks.size(); ++l) {
        const DecoderBlockWeights& block = model_.decoderBlocks[l];
        uint16_t* keys = selfKeys(l);
        uint16_t* values = selfValues(l);

        layerNorm(pool_, x_.data(), count, n, block.attnLn, normed_.data());
        products_.clear();
        products_.push_back(linearProduct(normed_.data(), count, block.query, q_.data()));
        // The new keys and values are written behind the cached ones and must be complete before
        // attention reads them. With 10 tokens cached and 1 new, one query meets 11 positions.
        addCacheProducts(normed_.data(), count, block.key, keys, hp.nTextCtx, offset);
        addCacheProducts(normed_.data(), count, block.value, values, hp.nTextCtx, offset);
        multiply(pool_, products_);
        attention(pool_, q_.data(), keys, values,
                  AttentionShape{count, offset + count, hp.nTextHead, headDim, n, headDim, true, offset, textHeadStride},
                  attended_.data());
        linear(pool_, attended_.data(), count, block.out, projected_.data());
        // x_ carries the running sum through the layers. Each stage reads a normalised copy and
        // adds its result back.
        addInPlace(pool_, x_.data(), projected_.data(), size);

        layerNorm(pool_, x_.data(), count, n, block.crossLn, normed_.data());
        linear(pool_, normed_.data(), count, block.crossQuery, q_.data());
        // The audio side has a fixed length and was filled by setAudio, so nothing is appended
        // here.
        attention(pool_, q_.data(), crossKeys(l), crossValues(l),
                  AttentionShape{count, hp.nAudioCtx, hp.nTextHead, headDim, n, headDim, false, 0, audioHeadStride},
                  attended_.data());
        linear(pool_, attended_.data(), count, block.crossOut, projected_.data());
        addInPlace(pool_, x_.data(), projected_.data(), size);

        layerNorm(pool_, x_.data(), count, n, block.mlpLn, normed_.data());
        linear(pool_, normed_.data(), count, block.fc1, mlp_.data());
        gelu(pool_, mlp_.data(), mlp_.size());
        linear(pool_, mlp_.data(), count, block.fc2, projected_.data());
        addInPlace(pool_, x_.data(), projected_.data(), size);
    }
    length_ = offset + count;

    // rows index the tokens of this call, not positions in the whole text. Only these rows pay for
    // the vocabulary product, and an empty list just extends the cache.
    const int picked = static_cast<int>(rows.size());
    picked_.resize(static_cast<size_t>(picked) * n);
    for (int r = 0; r < picked; ++r) {
        std::memcpy(picked_.data() + static_cast<size_t>(r) * n, x_.data() + static_cast<size_t>(rows[r]) * n,
                    sizeof(float) * n);
    }
    layerNorm(pool_, picked_.data(), picked, n, model_.decoderLn, picked_.data());
    logits.resize(static_cast<size_t>(picked) * hp.nVocab);
    // The token embedding doubles as the output matrix. Row r of the scores starts at r * nVocab,
    // which is how decodeOnce finds its second row.
    if (picked > 0 && half) {
        multiplyTransposed(pool_, picked_.data(), picked, n, n, model_.tokenEmbeddingHalf.data(), hp.nVocab, n,
                           nullptr, logits.data(), hp.nVocab);
    } else if (picked > 0) {
        multiplyTransposed(pool_, picked_.data(), picked, n, n, model_.tokenEmbedding.data(), hp.nVocab, n, nullptr,
                           logits.data(), hp.nVocab);
    }
}

}  // namespace quorix::whisper
