#include "engine/whisper/matrix_vector.h"

#include "engine/whisper/half_float.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorix::whisper {

namespace {

// Both kernels sum a row in 32 lanes (each element into lane i mod 32 for the first k rounded
// down to 32, the rest in order into a scalar tail), then add the lanes in a fixed tree. The
// vector kernel fuses each multiply with its add, so the two may differ in the last bits; a
// machine always runs the same one.
constexpr int kLanes = 32;

float widen(float value) { return value; }
float widen(uint16_t value) { return halfToFloat(value); }

template <class Weight>
float dotPortable(const float* x, const Weight* w, int k) {
    float lanes[kLanes] = {};
    const int whole = k - k % kLanes;
    for (int i = 0; i < whole; i += kLanes) {
        for (int l = 0; l < kLanes; ++l) lanes[l] += x[i + l] * widen(w[i + l]);
    }
    for (int width = kLanes / 2; width > 0; width /= 2) {
        for (int l = 0; l < width; ++l) lanes[l] += lanes[l + width];
    }
    float tail = 0.0f;
    for (int i = whole; i < k; ++i) tail += x[i] * widen(w[i]);
    return lanes[0] + tail;
}

#if defined(__x86_64__)
bool hasVectorKernel() {
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasHalfVectorInstructions();
    return supported;
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const float* w) { return _mm256_loadu_ps(w); }
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const uint16_t* w) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// Four groups of eight are the 32 lanes; groups are added pairwise, then the halves of the eight
// lanes, down to one, as dotPortable does.
template <class Weight>
__attribute__((target("avx2,fma,f16c"))) float dotVector(const float* x, const Weight* w, int k) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    const int whole = k - k % kLanes;
    for (int i = 0; i < whole; i += kLanes) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i), load8(w + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8), load8(w + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 16), load8(w + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 24), load8(w + i + 24), a3);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3));
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_movehdup_ps(half));
    float tail = 0.0f;
    for (int i = whole; i < k; ++i) tail += x[i] * widen(w[i]);
    return _mm_cvtss_f32(half) + tail;
}

// Columns in blocks of 64 (a head's width: each row's part read in one go), then 32, then 8, each
// column summed over every row in order with one fused multiply-add per row, so the blocking
// changes no bit; the last width mod 8 columns in order on their own.
template <class Weight>
__attribute__((target("avx2,fma,f16c"))) void weighRowsVector(const float* x, int rows, const Weight* w, int ldw,
                                                               int width, float* y) {
    int column = 0;
    for (; column + 64 <= width; column += 64) {
        __m256 a[8];
        for (__m256& lane : a) lane = _mm256_setzero_ps();
        for (int r = 0; r < rows; ++r) {
            const Weight* line = w + static_cast<size_t>(r) * ldw + column;
            const __m256 scale = _mm256_set1_ps(x[r]);
            for (int b = 0; b < 8; ++b) a[b] = _mm256_fmadd_ps(scale, load8(line + 8 * b), a[b]);
        }
        for (int b = 0; b < 8; ++b) _mm256_storeu_ps(y + column + 8 * b, a[b]);
    }
    for (; column + 32 <= width; column += 32) {
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps();
        __m256 a3 = _mm256_setzero_ps();
        for (int r = 0; r < rows; ++r) {
            const Weight* line = w + static_cast<size_t>(r) * ldw + column;
            const __m256 scale = _mm256_set1_ps(x[r]);
            a0 = _mm256_fmadd_ps(scale, load8(line), a0);
            a1 = _mm256_fmadd_ps(scale, load8(line + 8), a1);
            a2 = _mm256_fmadd_ps(scale, load8(line + 16), a2);
            a3 = _mm256_fmadd_ps(scale, load8(line + 24), a3);
        }
        _mm256_storeu_ps(y + column, a0);
        _mm256_storeu_ps(y + column + 8, a1);
        _mm256_storeu_ps(y + column + 16, a2);
        _mm256_storeu_ps(y + column + 24, a3);
    }
    for (; column + 8 <= width; column += 8) {
        __m256 a = _mm256_setzero_ps();
        for (int r = 0; r < rows; ++r) {
            a = _mm256_fmadd_ps(_mm256_set1_ps(x[r]), load8(w + static_cast<size_t>(r) * ldw + column), a);
        }
        _mm256_storeu_ps(y + column, a);
    }
    for (; column < width; ++column) {
        float sum = 0.0f;
        for (int r = 0; r < rows; ++r) sum += x[r] * widen(w[static_cast<size_t>(r) * ldw + column]);
        y[column] = sum;
    }
}
#endif

template <class Weight>
void weighRowsPortable(const float* x, int rows, const Weight* w, int ldw, int width, float* y) {
    for (int c = 0; c < width; ++c) y[c] = 0.0f;
    for (int r = 0; r < rows; ++r) {
        const Weight* line = w + static_cast<size_t>(r) * ldw;
        for (int c = 0; c < width; ++c) y[c] += x[r] * widen(line[c]);
    }
}

template <class Weight>
void weighRows(const float* x, int rows, const Weight* w, int ldw, int width, float* y) {
#if defined(__x86_64__)
    if (hasVectorKernel()) {
        weighRowsVector(x, rows, w, ldw, width, y);
        return;
    }
#endif
    weighRowsPortable(x, rows, w, ldw, width, y);
}

template <class Weight>
void rowsOf(const float* x, int k, const Weight* w, int ldw, int rows, float* y) {
#if defined(__x86_64__)
    if (hasVectorKernel()) {
        for (int r = 0; r < rows; ++r) y[r] = dotVector(x, w + static_cast<size_t>(r) * ldw, k);
        return;
    }
#endif
    for (int r = 0; r < rows; ++r) y[r] = dotPortable(x, w + static_cast<size_t>(r) * ldw, k);
}

}  // namespace

void vectorMatrix(const float* x, int rows, const float* w, int ldw, int width, float* y) {
    weighRows(x, rows, w, ldw, width, y);
}

void vectorMatrix(const float* x, int rows, const uint16_t* w, int ldw, int width, float* y) {
    weighRows(x, rows, w, ldw, width, y);
}

void matrixVector(const float* x, int k, const float* w, int ldw, int rows, float* y) {
    rowsOf(x, k, w, ldw, rows, y);
}

void matrixVector(const float* x, int k, const uint16_t* w, int ldw, int rows, float* y) {
    rowsOf(x, k, w, ldw, rows, y);
}

}  // namespace quorix::whisper
