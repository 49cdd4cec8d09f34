#include "engine/whisper/half_float.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorix::whisper {

namespace {

#if defined(__x86_64__)
bool hasVectorHalf() {
    static const bool supported =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return supported;
}

__attribute__((target("avx2,fma,f16c"))) void widenVector(const uint16_t* in, float* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    }
    for (; i < count; ++i) out[i] = halfToFloat(in[i]);
}

__attribute__((target("avx2,fma,f16c"))) float dotVector(const uint16_t* row, const float* x, int count) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const auto* w = reinterpret_cast<const __m128i*>(row + i);
        a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(w)), _mm256_loadu_ps(x + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(w + 1)), _mm256_loadu_ps(x + i + 8), a1);
        a2 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(w + 2)), _mm256_loadu_ps(x + i + 16), a2);
        a3 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(w + 3)), _mm256_loadu_ps(x + i + 24), a3);
    }
    for (; i + 8 <= count; i += 8) {
        a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i))),
                             _mm256_loadu_ps(x + i), a0);
    }
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 low = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    low = _mm_hadd_ps(low, low);
    low = _mm_hadd_ps(low, low);
    float total = _mm_cvtss_f32(low);
    for (; i < count; ++i) total += halfToFloat(row[i]) * x[i];
    return total;
}
#endif

}  // namespace

float halfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void halfToFloatRow(const uint16_t* in, float* out, size_t count) {
#if defined(__x86_64__)
    if (hasVectorHalf()) {
        widenVector(in, out, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(in[i]);
}

float dotHalf(const uint16_t* row, const float* x, int count) {
#if defined(__x86_64__)
    if (hasVectorHalf()) return dotVector(row, x, count);
#endif
    float sums[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int j = 0; j < 8; ++j) sums[j] += halfToFloat(row[i + j]) * x[i + j];
    }
    float total = ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
    for (; i < count; ++i) total += halfToFloat(row[i]) * x[i];
    return total;
}

}  // namespace quorix::whisper
