#include "engine/vad/silero_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The forward pass is built twice on x86-64: with 4-float vectors for the baseline instruction set and
// with 8-float vectors for processors with AVX2 and FMA; the first step picks one for the process.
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

// Input and output are time-major: the value of channel c at frame t is at [t * channels + c].
template <typename Lanes>
[[gnu::always_inline]] inline void convolveRelu(const SileroConvLayer& layer, const float* input, int inputFrames,
                                                float* output) {
    const int pad = layer.kernel / 2;
    const int outputFrames = convOutputFrames(layer, inputFrames);
    const std::size_t tapSize = static_cast<std::size_t>(layer.inChannels) * layer.outChannels;
    for (int t = 0; t < outputFrames; ++t) {
        float* acc = output + static_cast<std::size_t>(t) * layer.outChannels;
        std::copy(layer.bias.begin(), layer.bias.end(), acc);
        for (int k = 0; k < layer.kernel; ++k) {
            const int source = t * layer.stride + k - pad;
            if (source < 0 || source >= inputFrames) {
                continue;
            }
            multiplyAccumulate<Lanes>(acc, 0, layer.weights.data() + static_cast<std::size_t>(k) * tapSize, layer.inChannels,
                               layer.outChannels, input + static_cast<std::size_t>(source) * layer.inChannels, 0, 1);
        }
        for (int o = 0; o < layer.outChannels; ++o) {
            acc[o] = std::max(acc[o], 0.0f);
        }
    }
}

template <typename Lanes>
[[gnu::always_inline]] inline float forwardWith(const SileroNetwork& net, const float* input, float* hidden,
                                                float* cell, SileroNetwork::Scratch& scratch) {
    // Reflect-pad the right edge so the last Fourier frame is complete.
    const int length = net.contextSize + net.windowSize;
    const int padding = (net.fftSize - net.hopSize) / 2;
    float* padded = scratch.padded.data();
    std::copy(input, input + length, padded);
    for (int j = 0; j < padding; ++j) {
        padded[length + j] = input[length - 2 - j];
    }

    // Real and imaginary parts of every frame, then their magnitudes, time-major into layerA.
    const int frames = net.spectrumFrames();
    const int filters = 2 * net.frequencyBins;
    float* spectrum = scratch.spectrum.data();
    std::fill(scratch.spectrum.begin(), scratch.spectrum.end(), 0.0f);
    for (int t0 = 0; t0 < frames; t0 += kMaxRows) {
        const int rows = std::min(kMaxRows, frames - t0);
        multiplyAccumulate<Lanes>(spectrum + static_cast<std::size_t>(t0) * filters, filters, net.basis.data(), net.fftSize,
                           filters, padded + static_cast<std::size_t>(t0) * net.hopSize, net.hopSize, rows);
    }
    float* current = scratch.layerA.data();
    for (int t = 0; t < frames; ++t) {
        const float* frame = spectrum + static_cast<std::size_t>(t) * filters;
        float* magnitude = current + static_cast<std::size_t>(t) * net.frequencyBins;
        for (int c = 0; c < net.frequencyBins; ++c) {
            const float re = frame[c];
            const float im = frame[net.frequencyBins + c];
            magnitude[c] = std::sqrt(re * re + im * im);
        }
    }

    // Convolution encoder, alternating between the two work buffers.
    float* next = scratch.layerB.data();
    int currentFrames = frames;
    for (const SileroConvLayer& layer : net.encoder) {
        convolveRelu<Lanes>(layer, current, currentFrames, next);
        currentFrames = convOutputFrames(layer, currentFrames);
        std::swap(current, next);
    }

    // LSTM cell on the single remaining frame, then the output unit on its rectified hidden state.
    const int hiddenSize = net.lstmHidden;
    const int gateCount = 4 * hiddenSize;
    float* gates = scratch.gates.data();
    std::copy(net.gateBias.begin(), net.gateBias.end(), gates);
    multiplyAccumulate<Lanes>(gates, 0, net.inputWeights.data(), net.lstmInput, gateCount, current, 0, 1);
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
    return sigmoid(logit);
}

float forwardBaseline(const SileroNetwork& net, const float* input, float* hidden, float* cell,
                      SileroNetwork::Scratch& scratch) {
    return forwardWith<Lanes4>(net, input, hidden, cell, scratch);
}

#ifdef QUORIX_VAD_WIDE_PATH
__attribute__((target("arch=x86-64-v3"))) float forwardWide(const SileroNetwork& net, const float* input,
                                                            float* hidden, float* cell,
                                                            SileroNetwork::Scratch& scratch) {
    return forwardWith<Lanes8>(net, input, hidden, cell, scratch);
}
#endif

using ForwardPass = float (*)(const SileroNetwork&, const float*, float*, float*, SileroNetwork::Scratch&);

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
    scratch.padded.assign(static_cast<std::size_t>(contextSize + windowSize + (fftSize - hopSize) / 2), 0.0f);
    scratch.spectrum.assign(frames * 2 * static_cast<std::size_t>(frequencyBins), 0.0f);
    scratch.layerA.assign(frames * widest, 0.0f);
    scratch.layerB.assign(frames * widest, 0.0f);
    scratch.gates.assign(4 * static_cast<std::size_t>(lstmHidden), 0.0f);
}

float SileroNetwork::step(const float* input, float* hidden, float* cell, Scratch& scratch, Kernel kernel) const {
    static const ForwardPass fastest = chooseForwardPass();
    const ForwardPass pass = kernel == Kernel::Baseline ? forwardBaseline : fastest;
    return pass(*this, input, hidden, cell, scratch);
}

}  // namespace quorix
