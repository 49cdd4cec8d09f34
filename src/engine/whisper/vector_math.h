#pragma once

#include <cstddef>

namespace quorix::whisper {

// The element-wise loops of the network, compiled so that exp and erf run on vectors.

// Softmax of row[0, valid) in place; row[valid, width) becomes 0.
void softmaxRow(float* row, int valid, int width);
// Exact (erf) GELU of x[0, count) in place.
void geluRange(float* x, size_t count);

}  // namespace quorix::whisper
