#pragma once

#include "engine/diarization/fft.h"

#include <array>
#include <span>
#include <vector>

namespace quorix {

inline constexpr int kDiarizationSampleRate = 16000;
inline constexpr std::size_t kFrameHop = 160;  // 10 ms
inline constexpr std::size_t kCepstra = 20;

// What the engine knows about one 10 ms frame of audio.
struct VoiceFrame {
    std::array<float, kCepstra> cepstrum{};  // mel cepstrum c0..c19
    float levelDb = -120.0f;                 // frame energy in dB full scale
    float logPitch = 0.0f;                   // natural log of the pitch in Hz, 0 when unvoiced
};

// Turns 16 kHz mono samples into frames: mel cepstra from a 25 ms Hamming window (40 mel bands,
// 60-7600 Hz) and pitch from the normalised autocorrelation of a 32 ms window (70-440 Hz).
// Frame i is centred on sample i * 160 + 200. Thread-safe.
class VoiceFeatureExtractor {
public:
    VoiceFeatureExtractor();

    // One frame per 160 samples (the tail is zero-padded). Samples must be finite.
    std::vector<VoiceFrame> extract(std::span<const float> samples) const;

private:
    // The transforms' inputs and outputs for Fft::kLanes frames at once, one frame per lane (value i
    // of lane `lane` at [i * Fft::kLanes + lane]).
    struct Buffers {
        std::vector<float> spectrumReal, spectrumImaginary;
        std::vector<float> pitchReal, pitchImaginary;
    };
    // Fills lane `lane` of the transforms' inputs with the frame centred on `centre`, and its level.
    void prepareFrame(std::span<const float> samples, std::size_t centre, VoiceFrame& frame, Buffers& buffers,
                      std::size_t lane) const;
    // The cepstra and pitch of the frame in lane `lane`, from the transformed buffers.
    void finishFrame(VoiceFrame& frame, const Buffers& buffers, std::size_t lane) const;

    Fft spectrumFft_;
    Fft pitchFft_;
    std::vector<float> hamming_;
    std::vector<float> hann_;
    std::vector<float> hannCorrelation_;
    struct MelBand {
        std::size_t first = 0;
        std::vector<float> weights;
    };
    std::vector<MelBand> bands_;
    std::vector<std::array<float, kCepstra>> dct_;
};

}  // namespace quorix
