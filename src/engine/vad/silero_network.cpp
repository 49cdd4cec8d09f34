#include "engine/vad/silero_network.h"

#include <algorithm>
#include <cmath>

namespace quorix {

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// out[o] += w[o] * x for every o: the inner loop of every layer, written so the compiler vectorises it.
void accumulate(float* out, const float* w, float x, int count) {
    for (int o = 0; o < count; ++o) {
        out[o] += w[o] * x;
    }
}

int convOutputFrames(const SileroConvLayer& layer, int inputFrames) {
    const int pad = layer.kernel / 2;
    return (inputFrames + 2 * pad - layer.kernel) / layer.stride + 1;
}

// Input and output are time-major: value of channel c at frame t is at [t * channels + c].
void convolveRelu(const SileroConvLayer& layer, const float* input, int inputFrames, float* output) {
    const int pad = layer.kernel / 2;
    const int outputFrames = convOutputFrames(layer, inputFrames);
    for (int t = 0; t < outputFrames; ++t) {
        float* acc = output + static_cast<std::size_t>(t) * layer.outChannels;
        std::copy(layer.bias.begin(), layer.bias.end(), acc);
        for (int k = 0; k < layer.kernel; ++k) {
            const int source = t * layer.stride + k - pad;
            if (source < 0 || source >= inputFrames) {
                continue;
            }
            const float* x = input + static_cast<std::size_t>(source) * layer.inChannels;
            for (int i = 0; i < layer.inChannels; ++i) {
                const float* w =
                    layer.weights.data() + (static_cast<std::size_t>(i) * layer.kernel + k) * layer.outChannels;
                accumulate(acc, w, x[i], layer.outChannels);
            }
        }
        for (int o = 0; o < layer.outChannels; ++o) {
            acc[o] = std::max(acc[o], 0.0f);
        }
    }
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
    scratch.spectrum.assign(2 * static_cast<std::size_t>(frequencyBins), 0.0f);
    scratch.layerA.assign(frames * widest, 0.0f);
    scratch.layerB.assign(frames * widest, 0.0f);
    scratch.gates.assign(4 * static_cast<std::size_t>(lstmHidden), 0.0f);
}

float SileroNetwork::step(const float* input, float* hidden, float* cell, Scratch& scratch) const {
    // Reflect-pad the right edge so the last Fourier frame is complete.
    const int length = contextSize + windowSize;
    const int padding = (fftSize - hopSize) / 2;
    float* padded = scratch.padded.data();
    std::copy(input, input + length, padded);
    for (int j = 0; j < padding; ++j) {
        padded[length + j] = input[length - 2 - j];
    }

    // Magnitude spectrum, one frame per hop, written time-major into layerA.
    const int frames = spectrumFrames();
    const int filters = 2 * frequencyBins;
    float* spectrum = scratch.spectrum.data();
    float* current = scratch.layerA.data();
    for (int t = 0; t < frames; ++t) {
        std::fill(spectrum, spectrum + filters, 0.0f);
        const float* x = padded + static_cast<std::size_t>(t) * hopSize;
        for (int n = 0; n < fftSize; ++n) {
            accumulate(spectrum, basis.data() + static_cast<std::size_t>(n) * filters, x[n], filters);
        }
        float* magnitude = current + static_cast<std::size_t>(t) * frequencyBins;
        for (int c = 0; c < frequencyBins; ++c) {
            const float re = spectrum[c];
            const float im = spectrum[frequencyBins + c];
            magnitude[c] = std::sqrt(re * re + im * im);
        }
    }

    // Convolution encoder, alternating between the two work buffers.
    float* next = scratch.layerB.data();
    int currentFrames = frames;
    for (const SileroConvLayer& layer : encoder) {
        convolveRelu(layer, current, currentFrames, next);
        currentFrames = convOutputFrames(layer, currentFrames);
        std::swap(current, next);
    }

    // LSTM cell on the single remaining frame.
    const int gateCount = 4 * lstmHidden;
    float* gates = scratch.gates.data();
    std::copy(gateBias.begin(), gateBias.end(), gates);
    for (int i = 0; i < lstmInput; ++i) {
        accumulate(gates, inputWeights.data() + static_cast<std::size_t>(i) * gateCount, current[i], gateCount);
    }
    for (int j = 0; j < lstmHidden; ++j) {
        accumulate(gates, recurrentWeights.data() + static_cast<std::size_t>(j) * gateCount, hidden[j], gateCount);
    }
    float logit = outputBias;
    for (int j = 0; j < lstmHidden; ++j) {
        const float inputGate = sigmoid(gates[j]);
        const float forgetGate = sigmoid(gates[lstmHidden + j]);
        const float candidate = std::tanh(gates[2 * lstmHidden + j]);
        const float outputGate = sigmoid(gates[3 * lstmHidden + j]);
        cell[j] = forgetGate * cell[j] + inputGate * candidate;
        hidden[j] = outputGate * std::tanh(cell[j]);
        logit += outputWeights[static_cast<std::size_t>(j)] * std::max(hidden[j], 0.0f);
    }
    return sigmoid(logit);
}

}  // namespace quorix
