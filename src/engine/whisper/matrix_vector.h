#pragma once

#include <cstdint>

namespace quorix::whisper {

// y[r] = x · w[r] for the rows r in [0, rows) of a row-major matrix w (row stride ldw), each of
// length k. This is the one-token product of a decoding step: every weight is read once, straight
// from the model's memory in its own precision, so the step runs at the speed memory delivers the
// weights. A half-precision row is widened exactly and summed in the same order as a
// single-precision one, so an f16 matrix and its f32 copy give the same bits; the sum order
// depends only on k, never on the thread that runs the rows.
void matrixVector(const float* x, int k, const float* w, int ldw, int rows, float* y);
void matrixVector(const float* x, int k, const uint16_t* w, int ldw, int rows, float* y);

// y[c] = sum over r of x[r] * w[r][c], for the columns c in [0, width): a row vector times a
// row-major matrix (row stride ldw), each row read once in its own precision and added in row
// order, so again an f16 matrix and its f32 copy give the same bits. A decoding step's attention
// weighs the cached values with it.
void vectorMatrix(const float* x, int rows, const float* w, int ldw, int width, float* y);
void vectorMatrix(const float* x, int rows, const uint16_t* w, int ldw, int width, float* y);

}  // namespace quorix::whisper
