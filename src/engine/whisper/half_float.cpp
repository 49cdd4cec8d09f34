/*
 * Converts between 16-bit and 32-bit floats, one value at a time with integer bit operations or a
 * whole row with F16C instructions. The row functions ask hasHalfVectorInstructions() and
 * otherwise loop over the scalar functions, which also finish the last count mod 8 values of a
 * vector row. Both directions keep the sign, infinities and subnormal halves.
 */
#include "engine/whisper/half_float.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quorix::whisper {

namespace {

#if defined(__x86_64__)
// Compiled for AVX and F16C whatever the build flags, so it may be called only after
// hasHalfVectorInstructions() returned true; elsewhere the instructions would fault.
__attribute__((target("avx,f16c"))) void widenVector(const uint16_t* in, float* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    }
    for (; i < count; ++i) out[i] = halfToFloat(in[i]);
}

__attribute__((target("avx,f16c"))) void narrowVector(const float* in, uint16_t* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is given explicitly so that full blocks round ties to even, as
        // floatToHalf() does for the tail.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    for (; i < count; ++i) out[i] = floatToHalf(in[i]);
}
#endif

}  // namespace

bool hasHalfVectorInstructions() {
#if defined(__x86_64__)
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return supported;
#else
    return false;
#endif
}

float halfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal half is its mantissa times 2^-24, which a float can hold as a normal
            // number. Shift until the implicit bit appears, lowering the exponent each time:
            // 0x0001 takes ten shifts, from 113 to 103, which is 2^-24.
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
    if (hasHalfVectorInstructions()) {
        widenVector(in, out, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(in[i]);
}

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t mantissa = bits & 0x7fffffu;
    if (exponent == 0xff) {
        // Infinity, or a quiet NaN keeping the top of its payload.
        return static_cast<uint16_t>(sign | 0x7c00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    // Magnitudes of 65536 and more lie beyond the half range.
    if (halfExponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
    uint32_t significand;
    int shift;
    if (halfExponent <= 0) {
        // Subnormal half (or zero): the implicit bit joins the mantissa, shifted further right.
        if (halfExponent < -10) return sign;
        significand = mantissa | 0x800000u;
        // The shift runs from 14 to 24; at 24 only rounding can leave a 1, the smallest subnormal.
        shift = 14 - halfExponent;
    } else {
        significand = mantissa;
        shift = 13;
    }
    uint32_t result = significand >> shift;
    const uint32_t rest = significand & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1);
    // Ties go to the even result: 1 + 2^-11 stays 0x3c00, while 65520 rounds 0x3ff up to 0x400 and
    // becomes infinity, 0x7c00.
    if (rest > halfway || (rest == halfway && (result & 1u) != 0)) ++result;
    // A carry out of the mantissa moves into the exponent, which is the right value (up to infinity).
    if (halfExponent > 0) result += static_cast<uint32_t>(halfExponent) << 10;
    return static_cast<uint16_t>(sign | result);
}

void floatToHalfRow(const float* in, uint16_t* out, size_t count) {
#if defined(__x86_64__)
    if (hasHalfVectorInstructions()) {
        narrowVector(in, out, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) out[i] = floatToHalf(in[i]);
}

}  // namespace quorix::whisper
