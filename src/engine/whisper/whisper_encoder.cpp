#include "engine/whisper/whisper_encoder.h"

#include "engine/whisper/tensor_ops.h"

namespace quorix::whisper {

namespace {

// Width-3 convolution with padding 1 as one matrix product: columns[t][ci*3 + kk] holds the input
// at channel ci and time t*stride + kk - 1.
void convolve(ThreadPool& pool, const ConvWeights& conv, int outFrames, int stride,
              const std::function<float(int channel, int time)>& input, int inFrames, std::vector<float>& columns,
              std::vector<float>& output) {
    const int width = conv.in * 3;
    columns.resize(static_cast<size_t>(outFrames) * width);
    pool.parallelFor(static_cast<size_t>(outFrames), [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * static_cast<size_t>(width);
            for (int ci = 0; ci < conv.in; ++ci) {
                for (int kk = 0; kk < 3; ++kk) {
                    const int time = static_cast<int>(t) * stride + kk - 1;
                    row[ci * 3 + kk] = (time >= 0 && time < inFrames) ? input(ci, time) : 0.0f;
                }
            }
        }
    });
    output.resize(static_cast<size_t>(outFrames) * conv.out);
    multiplyTransposed(pool, columns.data(), outFrames, width, width, conv.weight.data(), conv.out, width,
                       conv.bias.data(), output.data(), conv.out);
    gelu(pool, output.data(), output.size());
}

}  // namespace

WhisperEncoder::WhisperEncoder(const WhisperModel& model, ThreadPool& pool) : model_(model), pool_(pool) {}

const std::vector<float>& WhisperEncoder::encode(const float* mel) {
    const HyperParameters& hp = model_.hparams();
    const int n = hp.nAudioState;
    const int frames = hp.nAudioCtx;

    convolve(
        pool_, model_.conv1, kFrames, 1, [&](int c, int t) { return mel[static_cast<size_t>(c) * kFrames + t]; },
        kFrames, columns_, hidden_);
    convolve(
        pool_, model_.conv2, frames, 2, [&](int c, int t) { return hidden_[static_cast<size_t>(t) * n + c]; },
        kFrames, columns_, x_);

    const float* positions = model_.encoderPositions.data();
    addInPlace(pool_, x_.data(), positions, x_.size());

    const size_t size = static_cast<size_t>(frames) * n;
    normed_.resize(size);
    q_.resize(size);
    k_.resize(size);
    v_.resize(size);
    attended_.resize(size);
    mlp_.resize(size * 4);
    const int headDim = n / hp.nAudioHead;
    for (const EncoderBlockWeights& block : model_.encoderBlocks) {
        layerNorm(pool_, x_.data(), frames, n, block.attnLn, normed_.data());
        linear3(pool_, normed_.data(), frames, block.query, q_.data(), block.key, k_.data(), block.value, v_.data());
        attention(pool_, q_.data(), k_.data(), v_.data(),
                  AttentionShape{frames, frames, hp.nAudioHead, headDim, n, n, false, 0}, attended_.data());
        linear(pool_, attended_.data(), frames, block.out, normed_.data());
        addInPlace(pool_, x_.data(), normed_.data(), size);

        layerNorm(pool_, x_.data(), frames, n, block.mlpLn, normed_.data());
        linear(pool_, normed_.data(), frames, block.fc1, mlp_.data());
        gelu(pool_, mlp_.data(), mlp_.size());
        linear(pool_, mlp_.data(), frames, block.fc2, normed_.data());
        addInPlace(pool_, x_.data(), normed_.data(), size);
    }
    output_.resize(size);
    layerNorm(pool_, x_.data(), frames, n, model_.encoderLnPost, output_.data());
    return output_;
}

}  // namespace quorix::whisper
