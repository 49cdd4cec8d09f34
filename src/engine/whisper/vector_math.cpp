// Built with -ffast-math (see CMakeLists.txt) so that the compiler uses the vector forms of exp
// and erf. The inputs are finite scores and activations; sums are reordered the same way for a
// given length, so results still do not depend on the thread count.
#include "engine/whisper/vector_math.h"

#include <algorithm>
#include <cmath>

namespace quorix::whisper {

void softmaxRow(float* row, int valid, int width) {
    float maximum = row[0];
    for (int c = 1; c < valid; ++c) maximum = std::max(maximum, row[c]);
    float sum = 0.0f;
    for (int c = 0; c < valid; ++c) {
        row[c] = std::exp(row[c] - maximum);
        sum += row[c];
    }
    const float inverse = 1.0f / sum;
    for (int c = 0; c < valid; ++c) row[c] *= inverse;
    for (int c = valid; c < width; ++c) row[c] = 0.0f;
}

void geluRange(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
    }
}

}  // namespace quorix::whisper
