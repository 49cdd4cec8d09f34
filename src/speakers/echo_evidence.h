#pragma once

#include <span>

// Signal evidence that microphone audio is the system audio heard back through the room (bleed):
// the short-time envelope of the microphone follows the envelope of the system audio at some
// plausible acoustic delay. A voice that merely sounds alike does not follow it.
namespace quorix::echo {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSamples = 160;         // 10 ms envelope frames
inline constexpr double kMaximumDelaySeconds = 0.3;
inline constexpr int kMaximumDelayFrames = 30;
// Envelope correlation at or above this is evidence of an echo.
inline constexpr float kEvidenceThreshold = 0.6f;

// The best normalised cross-correlation of the frame envelopes of `microphone` and `system` over
// delays of 0 to 300 ms. `system` starts 300 ms before `microphone` (it holds the audio that could
// have been heard at the microphone's first sample) and covers the same end. 0 when either is too
// short (under 0.5 s) or flat.
float envelopeCorrelation(std::span<const float> microphone, std::span<const float> system);

// The rule: the correlation reaches the threshold.
bool isEcho(std::span<const float> microphone, std::span<const float> system);

}  // namespace quorix::echo
