#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix::whisper {

// IEEE half precision to single precision.
float halfToFloat(uint16_t half);
// Widens count values (vector instructions where the processor has them).
void halfToFloatRow(const uint16_t* in, float* out, size_t count);
// Single precision to the nearest half (ties to even; overflow to infinity, NaN stays NaN).
uint16_t floatToHalf(float value);
// Narrows count values (vector instructions where the processor has them; same results).
void floatToHalfRow(const float* in, uint16_t* out, size_t count);

// Whether the processor converts halves with vector instructions (F16C, and AVX enabled by the
// system), read from its own feature bits: not every compiler knows F16C by name.
bool hasHalfVectorInstructions();

}  // namespace quorix::whisper
