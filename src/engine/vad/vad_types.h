#pragma once

#include <cstdint>
#include <string>

namespace quorix {

// Sample rate every voice-activity detector works at: mono 32-bit float, 16 kHz.
inline constexpr int kVadSampleRate = 16000;

// How a detector turns per-step speech probabilities into speech-start and speech-end events.
struct VadOptions {
    // A step whose probability reaches this value is speech; a silent stream starts speaking there.
    float threshold = 0.85f;
    // While speaking, only steps below this value count as silence (hysteresis against flicker).
    float negativeThreshold = 0.70f;
    // Silence must last this long (from the first silent step) before the speech-end event.
    int minSilenceMs = 100;

    static VadOptions defaults() { return {}; }
    // An empty string when the options are usable, otherwise what is wrong with them.
    std::string validationError() const;
};

enum class VadEventKind { SpeechStart, SpeechEnd };

struct VadEvent {
    VadEventKind kind;
    // Position in the stream, in samples since the state was made: the first sample of the step
    // that started the speech, or of the first step of the silence that ended it.
    std::int64_t sample = 0;

    bool operator==(const VadEvent&) const = default;
};

}  // namespace quorix
