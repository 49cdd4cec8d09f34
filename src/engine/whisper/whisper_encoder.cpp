/*
 * Turns a mel spectrogram into encoder states: two width-3 convolutions run as matrix products,
 * positions are added, then residual blocks refine x and a last norm writes output_. The
 * intermediates share one workspace block whose regions are reused once their contents are dead,
 * so the order of steps in encode is tied to the memory layout. The returned reference is to a
 * member that the next encode call overwrites.
 */
#include "engine/whisper/whisper_encoder.h"

#include "engine/whisper/tensor_ops.h"

#include <algorithm>

namespace quorix::whisper {

namespace {

// Width-3 convolution with padding 1 as one matrix product: columns[t][ci*3 + kk] holds the input
// at channel ci and time t*stride + kk - 1. output: [outFrames][conv.out].
void convolve(ThreadPool& pool, const ConvWeights& conv, int outFrames, int stride,
              const std::function<float(int channel, int time)>& input, int inFrames, float* columns, float* output) {
    const int width = conv.in * 3;
    pool.parallelFor(static_cast<size_t>(outFrames), [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns + t * static_cast<size_t>(width);
            for (int ci = 0; ci < conv.in; ++ci) {
                for (int kk = 0; kk < 3; ++kk) {
                    // With stride 2, t = 0 covers times -1, 0, 1 and t = 1499 covers 2997 to 2999;
                    // with stride 1, t = 2999 ends at 3000. Times outside the input become zero
                    // padding.
                    const int time = static_cast<int>(t) * stride + kk - 1;
                    row[ci * 3 + kk] = (time >= 0 && time < inFrames) ? input(ci, time) : 0.0f;
                }
            }
        }
    });
    // An empty float vector means the loader kept this matrix in half precision; exactly one of
    // the two weight pointers is then set.
    const bool half = conv.weight.empty();
    const Product product{columns, outFrames, width, width, half ? nullptr : conv.weight.data(),
                          half ? conv.weightHalf.data() : nullptr, conv.out, width, conv.bias.data(),
                          output, nullptr, conv.out};
    multiply(pool, std::span<const Product>(&product, 1));
    gelu(pool, output, static_cast<size_t>(outFrames) * conv.out);
}

}  // namespace

WhisperEncoder::WhisperEncoder(const WhisperModel& model, ThreadPool& pool)
    : model_(model), pool_(pool), own_(std::make_unique<Workspace>()), workspace_(*own_) {}

WhisperEncoder::WhisperEncoder(const WhisperModel& model, ThreadPool& pool, Workspace& workspace)
    : model_(model), pool_(pool), workspace_(workspace) {}

const std::vector<float>& WhisperEncoder::encode(const float* mel) {
    const HyperParameters& hp = model_.hparams();
    const int n = hp.nAudioState;
    const int frames = hp.nAudioCtx;
    const size_t size = static_cast<size_t>(frames) * n;

    // Working memory in units of `size`: x [0, 1), normed [1, 2), queries [2, 3) (the attention
    // output overwrites them), keys [3, 4), values [4, 5), the MLP's hidden layer [2, 6) over the
    // dead queries, keys and values. Before the blocks: the first convolution's output [1, 3)
    // and the convolutions' input columns from 3.
    const size_t firstColumns = static_cast<size_t>(kFrames) * 3 * hp.nMels;
    // The second term wins when n is less than twice nMels, e.g. below 160 for 80 mels.
    float* base = workspace_.take(std::max(6 * size, 3 * size + firstColumns));
    float* x = base;
    float* normed = base + size;
    float* q = base + 2 * size;
    float* k = base + 3 * size;
    float* v = base + 4 * size;
    float* mlp = base + 2 * size;
    float* hidden = base + size;
    float* columns = base + 3 * size;

    convolve(
        pool_, model_.conv1, kFrames, 1, [&](int c, int t) { return mel[static_cast<size_t>(c) * kFrames + t]; },
        kFrames, columns, hidden);
    // Reads hidden at [1, 3), fills columns at [3, 6) and writes x at [0, 1), so no region is
    // overwritten while still needed. The first output is stored by frame, the mel input by
    // channel, hence the different indexing.
    convolve(
        pool_, model_.conv2, frames, 2, [&](int c, int t) { return hidden[static_cast<size_t>(t) * n + c]; }, kFrames,
        columns, x);

    addInPlace(pool_, x, model_.encoderPositions.data(), size);

    const int headDim = n / hp.nAudioHead;
    for (const EncoderBlockWeights& block : model_.encoderBlocks) {
        layerNorm(pool_, x, frames, n, block.attnLn, normed);
        linear3(pool_, normed, frames, block.query, q, block.key, k, block.value, v);
        attention(pool_, q, k, v, AttentionShape{frames, frames, hp.nAudioHead, headDim, n, n, false, 0}, q);
        linear(pool_, q, frames, block.out, normed);
        addInPlace(pool_, x, normed, size);

        layerNorm(pool_, x, frames, n, block.mlpLn, normed);
        linear(pool_, normed, frames, block.fc1, mlp);
        gelu(pool_, mlp, size * 4);
        linear(pool_, mlp, frames, block.fc2, normed);
        addInPlace(pool_, x, normed, size);
    }
    // Kept outside the workspace, so a decoder sharing that memory can fill its caches without
    // destroying the result.
    output_.resize(size);
    layerNorm(pool_, x, frames, n, model_.encoderLnPost, output_.data());
    return output_;
}

}  // namespace quorix::whisper
