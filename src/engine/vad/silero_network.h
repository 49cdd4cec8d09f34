#pragma once

#include <cstddef>
#include <vector>

namespace quorix {

// One convolution layer of the encoder, weights laid out for the forward pass: weights[(k * inChannels + i)
// * outChannels + o] is the weight from input channel i at tap k to output channel o.
struct SileroConvLayer {
    int inChannels = 0;
    int outChannels = 0;
    int kernel = 0;
    int stride = 1;
    std::vector<float> weights;
    std::vector<float> bias;
};

// The weights of the voice-activity network in the layout the forward pass reads, and the pass itself.
// The network sees windowSize new samples with contextSize samples of the previous window before them,
// turns them into magnitude spectra by a fixed Fourier basis, runs them through the convolution
// encoder into one feature vector, updates an LSTM cell with it and reads the speech probability off
// the new hidden state.
struct SileroNetwork {
    int windowSize = 0;   // new samples per step (512)
    int contextSize = 0;  // samples carried from the previous step (64)
    int fftSize = 0;      // length of the Fourier basis filters (256)
    int hopSize = 0;      // stride of the Fourier basis (fftSize / 2)
    int frequencyBins = 0;  // fftSize / 2 + 1
    // basis[n * 2 * frequencyBins + c]: filter c (real parts, then imaginary parts) at sample n.
    std::vector<float> basis;
    std::vector<SileroConvLayer> encoder;
    int lstmInput = 0;
    int lstmHidden = 0;
    // inputWeights[i * 4 * hidden + g], recurrentWeights[j * 4 * hidden + g]; gates in the order
    // input, forget, cell, output; gateBias holds both bias vectors added together.
    std::vector<float> inputWeights;
    std::vector<float> recurrentWeights;
    std::vector<float> gateBias;
    std::vector<float> outputWeights;  // one per hidden unit
    float outputBias = 0.0f;

    // Steps of one stream that steps() runs together: the Fourier features and the convolution
    // encoder of every step depend on its own samples alone, so the weights are read once for
    // several steps; only the LSTM cell goes step by step.
    static constexpr int kBatchSteps = 16;

    // Working memory of the forward pass for up to kBatchSteps steps; size it with prepare() once,
    // reuse it for every call.
    struct Scratch {
        std::vector<float> padded;
        std::vector<float> spectrum;
        std::vector<float> layerA;
        std::vector<float> layerB;
        std::vector<float> gates;
    };
    void prepare(Scratch& scratch) const;

    // Frames of the spectrum one step produces.
    int spectrumFrames() const;

    // Which build of the forward pass runs: the fastest the processor supports (AVX2 and FMA where
    // present), or the one for the baseline instruction set. Results agree to rounding.
    enum class Kernel { Fastest, Baseline };

    // One step: `input` holds contextSize + windowSize samples; `hidden` and `cell` (lstmHidden values
    // each) are read and updated. Returns the speech probability of the step.
    float step(const float* input, float* hidden, float* cell, Scratch& scratch,
               Kernel kernel = Kernel::Fastest) const;

    // `count` (1..kBatchSteps) consecutive steps of one stream: step b's input is the contextSize +
    // windowSize samples from input + b * windowSize. Writes each step's probability to
    // probabilities[b]. Gives exactly what as many calls of step() give, bit for bit.
    void steps(const float* input, int count, float* hidden, float* cell, float* probabilities, Scratch& scratch,
               Kernel kernel = Kernel::Fastest) const;
};

}  // namespace quorix
