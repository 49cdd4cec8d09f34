#include "engine/vad/silero_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The forward pass is built twice on x86-64: with 4-float vectors for the baseline instruction set and
// with 8-float vectors for processors with AVX2 and FMA (products and sums stay apart, as written:
// see CMakeLists.txt); the first step picks one for the process.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUORIX_VAD_WIDE_PATH 1
#endif

namespace quorix {

namespace {

constexpr int kMaxRows = 4;  // input rows (frames) multiplied in one pass over the weights

// A vector register's worth of floats, handled as one value.
using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// out[r][c] += sum over i of x[r][i] * w[i][c] for Rows rows: w is row-major with `columns` columns,
// row r of x starts at x + r * xStride, row r of out at out + r * outStride. The weights are read once
// for all rows, and each block of Width vectors of outputs stays in registers for the whole sum.
template <typename Lanes, int Rows, int Width>
[[gnu::always_inline]] inline void multiplyAccumulateRows(float* __restrict out, int outStride,
                                                          const float* __restrict w, int inputs, int columns,
                                                          const float* __restrict x, int xStride) {
    constexpr int kLanes = static_cast<int>(sizeof(Lanes) / sizeof(float));
    constexpr int block = Width * kLanes;
    int c = 0;
    for (; c + block <= columns; c += block) {
        Lanes acc[Rows][Width];
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 16
            for (int v = 0; v < Width; ++v) {
                std::memcpy(&acc[r][v], out + r * outStride + c + v * kLanes, sizeof(Lanes));
            }
        }
        for (int i = 0; i < inputs; ++i) {
            const float* wi = w + static_cast<std::ptrdiff_t>(i) * columns + c;
            Lanes weights[Width];
#pragma GCC unroll 16
            for (int v = 0; v < Width; ++v) {
                std::memcpy(&weights[v], wi + v * kLanes, sizeof(Lanes));
            }
#pragma GCC unroll 16
            for (int r = 0; r < Rows; ++r) {
                const float xv = x[r * xStride + i];
#pragma GCC unroll 16
                for (int v = 0; v < Width; ++v) {
                    acc[r][v] += weights[v] * xv;
                }
            }
        }
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 16
            for (int v = 0; v < Width; ++v) {
                std::memcpy(out + r * outStride + c + v * kLanes, &acc[r][v], sizeof(Lanes));
            }
        }
    }
    for (; c < columns; ++c) {
        for (int r = 0; r < Rows; ++r) {
            float sum = out[r * outStride + c];
            for (int i = 0; i < inputs; ++i) {
                sum += w[static_cast<std::ptrdiff_t>(i) * columns + c] * x[r * xStride + i];
            }
            out[r * outStride + c] = sum;
        }
    }
}

// The same for 1 to kMaxRows rows; a single row (a matrix-vector product) uses wider blocks so enough
// independent sums are in flight.
template <typename Lanes>
[[gnu::always_inline]] inline void multiplyAccumulate(float* out, int outStride, const float* w, int inputs,
                                                      int columns, const float* x, int xStride, int rows) {
    switch (rows) {
    case 1: multiplyAccumulateRows<Lanes, 1, 4>(out, outStride, w, inputs, columns, x, xStride); break;
    case 2: multiplyAccumulateRows<Lanes, 2, 2>(out, outStride, w, inputs, columns, x, xStride); break;
    case 3: multiplyAccumulateRows<Lanes, 3, 2>(out, outStride, w, inputs, columns, x, xStride); break;
    default: multiplyAccumulateRows<Lanes, 4, 2>(out, outStride, w, inputs, columns, x, xStride); break;
    }
}

int convOutputFrames(const SileroConvLayer& layer, int inputFrames) {
    const int pad = layer.kernel / 2;
    return (inputFrames + 2 * pad - layer.kernel) / layer.stride + 1;
}

// Input and output are time-major, one block of `stride` floats per step: the value of channel c at
// frame t of step b is at [b * stride + t * channels + c]. The rows of one product are the same frame
// of several steps, so every step sums its terms in the same order as alone.
template <typename Lanes>
[[gnu::always_inline]] inline void convolveRelu(const SileroConvLayer& layer, const float* input, int inputFrames,
                                                float* output, int steps, int stride) {
    const int pad = layer.kernel / 2;
    const int outputFrames = convOutputFrames(layer, inputFrames);
    const std::size_t tapSize = static_cast<std::size_t>(layer.inChannels) * layer.outChannels;
    for (int t = 0; t < outputFrames; ++t) {
        const std::size_t at = static_cast<std::size_t>(t) * layer.outChannels;
        for (int b = 0; b < steps; ++b) {
            std::copy(layer.bias.begin(), layer.bias.end(), output + static_cast<std::size_t>(b) * stride + at);
        }
        for (int k = 0; k < layer.kernel; ++k) {
            const int source = t * layer.stride + k - pad;
            if (source < 0 || source >= inputFrames) {
                continue;
            }
            for (int b0 = 0; b0 < steps; b0 += kMaxRows) {
                const std::size_t block = static_cast<std::size_t>(b0) * stride;
                multiplyAccumulate<Lanes>(output + block + at, stride,
                                          layer.weights.data() + static_cast<std::size_t>(k) * tapSize, layer.inChannels,
                                          layer.outChannels,
                                          input + block + static_cast<std::size_t>(source) * layer.inChannels, stride,
                                          std::min(kMaxRows, steps - b0));
            }
        }
        for (int b = 0; b < steps; ++b) {
            float* acc = output + static_cast<std::size_t>(b) * stride + at;
            for (int o = 0; o < layer.outChannels; ++o) {
                acc[o] = std::max(acc[o], 0.0f);
            }
        }
    }
}

template <typename Lanes>
[[gnu::always_inline]] inline void forwardWith(const SileroNetwork& net, const float* input, int steps, float* hidden,
                                               float* cell, float* probabilities, SileroNetwork::Scratch& scratch) {
    const int length = net.contextSize + net.windowSize;
    const int padding = (net.fftSize - net.hopSize) / 2;
    const int frames = net.spectrumFrames();
    const int filters = 2 * net.frequencyBins;
    const auto paddedSize = static_cast<std::size_t>(length + padding);
    const auto spectrumSize = static_cast<std::size_t>(frames) * filters;
    const int layerStride = static_cast<int>(scratch.layerA.size() / SileroNetwork::kBatchSteps);
    float* current = scratch.layerA.data();
    for (int b = 0; b < steps; ++b) {
        // Reflect-pad the right edge so the last Fourier frame is complete.
        const float* samples = input + static_cast<std::size_t>(b) * net.windowSize;
        float* padded = scratch.padded.data() + b * paddedSize;
        std::copy(samples, samples + length, padded);
        for (int j = 0; j < padding; ++j) {
            padded[length + j] = samples[length - 2 - j];
        }

        // Real and imaginary parts of every frame, then their magnitudes, time-major.
        float* spectrum = scratch.spectrum.data() + b * spectrumSize;
        std::fill(spectrum, spectrum + spectrumSize, 0.0f);
        for (int t0 = 0; t0 < frames; t0 += kMaxRows) {
            const int rows = std::min(kMaxRows, frames - t0);
            multiplyAccumulate<Lanes>(spectrum + static_cast<std::size_t>(t0) * filters, filters, net.basis.data(),
                                      net.fftSize, filters, padded + static_cast<std::size_t>(t0) * net.hopSize,
                                      net.hopSize, rows);
        }
        float* magnitudes = current + static_cast<std::size_t>(b) * layerStride;
        for (int t = 0; t < frames; ++t) {
            const float* frame = spectrum + static_cast<std::size_t>(t) * filters;
            float* magnitude = magnitudes + static_cast<std::size_t>(t) * net.frequencyBins;
            for (int c = 0; c < net.frequencyBins; ++c) {
                const float re = frame[c];
                const float im = frame[net.frequencyBins + c];
                magnitude[c] = std::sqrt(re * re + im * im);
            }
        }
    }

    // Convolution encoder, alternating between the two work buffers.
    float* next = scratch.layerB.data();
    int currentFrames = frames;
    for (const SileroConvLayer& layer : net.encoder) {
        convolveRelu<Lanes>(layer, current, currentFrames, next, steps, layerStride);
        currentFrames = convOutputFrames(layer, currentFrames);
        std::swap(current, next);
    }

    // The LSTM's input terms of every step, then the cell step by step on the single remaining frame,
    // and the output unit on its rectified hidden state.
    const int hiddenSize = net.lstmHidden;
    const int gateCount = 4 * hiddenSize;
    for (int b = 0; b < steps; ++b) {
        std::copy(net.gateBias.begin(), net.gateBias.end(), scratch.gates.data() + static_cast<std::size_t>(b) * gateCount);
    }
    for (int b0 = 0; b0 < steps; b0 += kMaxRows) {
        multiplyAccumulate<Lanes>(scratch.gates.data() + static_cast<std::size_t>(b0) * gateCount, gateCount,
                                  net.inputWeights.data(), net.lstmInput, gateCount,
                                  current + static_cast<std::size_t>(b0) * layerStride, layerStride,
                                  std::min(kMaxRows, steps - b0));
    }
    for (int b = 0; b < steps; ++b) {
        float* gates = scratch.gates.data() + static_cast<std::size_t>(b) * gateCount;
        multiplyAccumulate<Lanes>(gates, 0, net.recurrentWeights.data(), hiddenSize, gateCount, hidden, 0, 1);
        float logit = net.outputBias;
        for (int j = 0; j < hiddenSize; ++j) {
            const float inputGate = sigmoid(gates[j]);
            const float forgetGate = sigmoid(gates[hiddenSize + j]);
            const float candidate = std::tanh(gates[2 * hiddenSize + j]);
            const float outputGate = sigmoid(gates[3 * hiddenSize + j]);
            cell[j] = forgetGate * cell[j] + inputGate * candidate;
            hidden[j] = outputGate * std::tanh(cell[j]);
            logit += net.outputWeights[static_cast<std::size_t>(j)] * std::max(hidden[j], 0.0f);
        }
        probabilities[b] = sigmoid(logit);
    }
}

void forwardBaseline(const SileroNetwork& net, const float* input, int steps, float* hidden, float* cell,
                     float* probabilities, SileroNetwork::Scratch& scratch) {
    forwardWith<Lanes4>(net, input, steps, hidden, cell, probabilities, scratch);
}

#ifdef QUORIX_VAD_WIDE_PATH
__attribute__((target("arch=x86-64-v3"))) void forwardWide(const SileroNetwork& net, const float* input, int steps,
                                                           float* hidden, float* cell, float* probabilities,
                                                           SileroNetwork::Scratch& scratch) {
    forwardWith<Lanes8>(net, input, steps, hidden, cell, probabilities, scratch);
}
#endif

using ForwardPass = void (*)(const SileroNetwork&, const float*, int, float*, float*, float*, SileroNetwork::Scratch&);

ForwardPass chooseForwardPass() {
#ifdef QUORIX_VAD_WIDE_PATH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return forwardWide;
    }
#endif
    return forwardBaseline;
}

}  // namespace

int SileroNetwork::spectrumFrames() const {
    const int padded = contextSize + windowSize + (fftSize - hopSize) / 2;
    return (padded - fftSize) / hopSize + 1;
}

void SileroNetwork::prepare(Scratch& scratch) const {
    std::size_t widest = static_cast<std::size_t>(frequencyBins);
    for (const SileroConvLayer& layer : encoder) {
        widest = std::max({widest, static_cast<std::size_t>(layer.inChannels),
                           static_cast<std::size_t>(layer.outChannels)});
    }
    const auto frames = static_cast<std::size_t>(spectrumFrames());
    const auto batch = static_cast<std::size_t>(kBatchSteps);
    scratch.padded.assign(batch * static_cast<std::size_t>(contextSize + windowSize + (fftSize - hopSize) / 2), 0.0f);
    scratch.spectrum.assign(batch * frames * 2 * static_cast<std::size_t>(frequencyBins), 0.0f);
    scratch.layerA.assign(batch * frames * widest, 0.0f);
    scratch.layerB.assign(batch * frames * widest, 0.0f);
    scratch.gates.assign(batch * 4 * static_cast<std::size_t>(lstmHidden), 0.0f);
}

namespace {

ForwardPass forwardPass(SileroNetwork::Kernel kernel) {
    static const ForwardPass fastest = chooseForwardPass();
    return kernel == SileroNetwork::Kernel::Baseline ? forwardBaseline : fastest;
}

}  // namespace

float SileroNetwork::step(const float* input, float* hidden, float* cell, Scratch& scratch, Kernel kernel) const {
    float probability = 0.0f;
    forwardPass(kernel)(*this, input, 1, hidden, cell, &probability, scratch);
    return probability;
}

void SileroNetwork::steps(const float* input, int count, float* hidden, float* cell, float* probabilities,
                          Scratch& scratch, Kernel kernel) const {
    forwardPass(kernel)(*this, input, std::clamp(count, 0, kBatchSteps), hidden, cell, probabilities, scratch);
}

}  // namespace quorix
