/*
 * Checks the numeric kernels: conversion between half and single precision, matrix products,
 * row-weighted sums and attention. Inputs are generated from fixed formulas, and results are held
 * against a double-precision sum, small hand-worked cases or a second route through the same
 * kernel. Closeness is enough against double precision, but the half and single routes of one-row
 * products, weighted sums and attention must agree exactly. For that, the single-precision operand
 * is widened from the half one, so both routes start from equal numbers.
 */
#include "engine/whisper/half_float.h"
#include "engine/whisper/matrix_vector.h"
#include "engine/whisper/tensor_ops.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace quorix::whisper {
namespace {

TEST(HalfFloatTest, WidensEveryKindOfValue) {
    // Covers both zeros, ordinary values, the largest half 65504, the smallest and largest
    // subnormals (1 and 1023 times 2^-24) and infinity.
    const std::pair<uint16_t, float> cases[] = {
        {0x0000, 0.0f},      {0x8000, -0.0f},         {0x3c00, 1.0f},
        {0xc000, -2.0f},     {0x3555, 0.333251953125f}, {0x7bff, 65504.0f},
        {0x0001, std::ldexp(1.0f, -24)},                {0x03ff, std::ldexp(1023.0f, -24)},
        {0x7c00, std::numeric_limits<float>::infinity()},
    };
    for (const auto& [half, expected] : cases) {
        SCOPED_TRACE(half);
        EXPECT_EQ(halfToFloat(half), expected);
        // The sign needs its own check because -0.0f compares equal to 0.0f.
        EXPECT_EQ(std::signbit(halfToFloat(half)), std::signbit(expected));
    }
    // NaN is unequal even to itself, so it cannot go in the table above.
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));

    // The vector path agrees with the scalar one, including the tail after the last full vector.
    std::vector<uint16_t> row(37);
    // The patterns run from 0x3000 to 0x3da4, that is from 0.125 to about 1.41, so each is a
    // finite normal value. 37 is no multiple of 8, which leaves a tail.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint16_t>(0x3000 + 97 * i);
    std::vector<float> wide(row.size());
    halfToFloatRow(row.data(), wide.data(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(wide[i], halfToFloat(row[i]));
}

TEST(HalfFloatTest, NarrowsToTheNearestHalfWithTiesToEven) {
    // Every finite half survives the round trip, subnormals and signed zeros included.
    for (uint32_t h = 0; h <= 0xffff; ++h) {
        // An exponent of all ones with a nonzero fraction is a NaN. Both infinities have a zero
        // fraction and stay in the round trip.
        if ((h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0) continue;  // NaN payloads
        ASSERT_EQ(floatToHalf(halfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
    const float one = 1.0f;
    const float ulp = std::ldexp(1.0f, -10);  // spacing of halves in [1, 2)
    const float tiny = std::ldexp(1.0f, -24);  // the smallest subnormal half
    // Halves just below the limit are 32 apart, so the point midway between 65504 and the next
    // step, 65536, is 65520.
    const std::pair<float, uint16_t> cases[] = {
        {one + ulp / 2, 0x3c00},                       // tie: down to the even 1.0
        {one + 3 * ulp / 2, 0x3c02},                   // tie: up to the even neighbour
        {std::nextafter(one + ulp / 2, 2.0f), 0x3c01},  // just past the tie: up
        {65519.0f, 0x7bff},                            // below the overflow midpoint: the largest half
        {65520.0f, 0x7c00},                            // the midpoint rounds to infinity
        {-1e6f, 0xfc00},
        {tiny / 2, 0x0000},                            // tie with zero: zero is even
        {std::nextafter(tiny / 2, 1.0f), 0x0001},
        {3 * tiny / 2, 0x0002},
        {std::ldexp(1023.5f, -24), 0x0400},            // subnormal rounding up into the smallest normal
        {std::ldexp(1.0f, -30), 0x0000},
        {-0.0f, 0x8000},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_EQ(floatToHalf(value), expected);
    }
    // Only being a NaN has to survive; the payload bits are left open.
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));

    // The vector path agrees with the scalar one over normals, subnormals, ties and the tail.
    std::vector<float> row;
    for (const auto& [value, expected] : cases) row.push_back(value);
    // Scales values between -2049.5 and 2048.5 by 2^-30 up to 2^9. Some leave the range of a half:
    // i = 39 gives (1416 - 2049.5) * 512 = -324352, which must narrow to minus infinity on both
    // paths.
    for (int i = 0; i < 45; ++i) row.push_back(std::ldexp(static_cast<float>(i * 7919 % 4099) - 2049.5f, i % 40 - 30));
    std::vector<uint16_t> narrow(row.size());
    floatToHalfRow(row.data(), narrow.data(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(narrow[i], floatToHalf(row[i])) << row[i];
}

// c = a * b^T computed in double, for the tiled products to be checked against.
std::vector<double> reference(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& bias,
                              int m, int n, int k) {
    std::vector<double> c(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            // The rows of b are the outputs, so there is one bias value per column of the result.
            double sum = bias[static_cast<size_t>(j)];
            for (int t = 0; t < k; ++t) sum += static_cast<double>(a[static_cast<size_t>(i * k + t)]) * b[static_cast<size_t>(j * k + t)];
            c[static_cast<size_t>(i) * n + j] = sum;
        }
    }
    return c;
}

TEST(MatrixProductTest, TilesCoverOddShapesInBothPrecisions) {
    ThreadPool pool(3);
    // Shapes straddling the tile edges: one row (vector path), a few rows, more rows than a tile.
    const int shapes[][3] = {{1, 130, 37}, {1, 64, 64}, {5, 67, 33}, {300, 70, 40}};
    for (const auto& shape : shapes) {
        const int m = shape[0];
        const int n = shape[1];
        const int k = shape[2];
        SCOPED_TRACE(testing::Message() << m << "x" << n << "x" << k);
        std::vector<float> a(static_cast<size_t>(m) * k);
        std::vector<uint16_t> half(static_cast<size_t>(n) * k);
        std::vector<float> b(half.size());
        std::vector<float> bias(static_cast<size_t>(n));
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
        for (size_t i = 0; i < half.size(); ++i) {
            // The patterns stay below 0x3c00, giving magnitudes from 0.125 to just under 1, and
            // every third value is negative so that the sums partly cancel.
            half[i] = static_cast<uint16_t>(0x3000 + (i * 7919) % 0x0c00) | ((i % 3 == 0) ? 0x8000 : 0);
            b[i] = halfToFloat(half[i]);
        }
        for (size_t i = 0; i < bias.size(); ++i) bias[i] = 0.01f * static_cast<float>(i);
        const std::vector<double> expected = reference(a, b, bias, m, n, k);

        std::vector<float> single(static_cast<size_t>(m) * n);
        std::vector<float> fromHalf(single.size());
        multiplyTransposed(pool, a.data(), m, k, k, b.data(), n, k, bias.data(), single.data(), n);
        multiplyTransposed(pool, a.data(), m, k, k, half.data(), n, k, bias.data(), fromHalf.data(), n);
        for (size_t i = 0; i < expected.size(); ++i) {
            // The kernels add up in single precision, so they can match the double sum only within
            // a tolerance.
            ASSERT_NEAR(single[i], expected[i], 1e-3) << i;
            ASSERT_NEAR(fromHalf[i], expected[i], 1e-3) << i;
        }
    }
}

// Demands equal bits between the two precisions and between 1, 3 and 8 threads, so neither the
// storage of the weights nor the split of the work may alter the order of additions in a way that
// shows. The double-precision reference guards against all routes being wrong together.
TEST(MatrixProductTest, OneRowProductsGiveTheSameBitsForBothPrecisionsAndAnyThreadCount) {
    // A decoding step's products: widths below, at and past the kernel's 32 lanes, a model's width
    // with a ragged end, and more outputs than one tile.
    const int shapes[][2] = {{70, 3}, {70, 32}, {130, 45}, {200, 773}, {1000, 96}};
    for (const auto& shape : shapes) {
        const int n = shape[0];
        const int k = shape[1];
        SCOPED_TRACE(testing::Message() << n << "x" << k);
        std::vector<float> x(static_cast<size_t>(k));
        std::vector<uint16_t> half(static_cast<size_t>(n) * k);
        std::vector<float> b(half.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::cos(0.37 * static_cast<double>(i)));
        for (size_t i = 0; i < half.size(); ++i) {
            // Magnitudes run from 0.0625 to just under 1, with every fifth value negative.
            half[i] = static_cast<uint16_t>(0x2c00 + (i * 7919) % 0x1000) | ((i % 5 == 0) ? 0x8000 : 0);
            b[i] = halfToFloat(half[i]);
        }
        // The calls below pass no bias, which must act like the vector of zeros given to the
        // reference.
        const std::vector<double> expected = reference(x, b, std::vector<float>(static_cast<size_t>(n)), 1, n, k);
        std::vector<float> first;
        for (int threads : {1, 3, 8}) {
            ThreadPool pool(threads);
            std::vector<float> single(static_cast<size_t>(n));
            std::vector<float> fromHalf(single.size());
            multiplyTransposed(pool, x.data(), 1, k, k, b.data(), n, k, nullptr, single.data(), n);
            multiplyTransposed(pool, x.data(), 1, k, k, half.data(), n, k, nullptr, fromHalf.data(), n);
            // Keeps the result of the one-thread run, which comes first, as the pattern for the
            // other thread counts.
            if (first.empty()) first = single;
            for (int i = 0; i < n; ++i) {
                ASSERT_NEAR(single[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-3) << i;
                // Comparing bits is stricter than comparing values: it also tells -0.0 from 0.0.
                ASSERT_EQ(std::bit_cast<uint32_t>(single[static_cast<size_t>(i)]),
                          std::bit_cast<uint32_t>(fromHalf[static_cast<size_t>(i)])) << threads << " threads, " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(single[static_cast<size_t>(i)]),
                          std::bit_cast<uint32_t>(first[static_cast<size_t>(i)])) << threads << " threads, " << i;
            }
        }
    }
}

TEST(MatrixProductTest, RowWeightedSumsGiveTheSameBitsForBothPrecisions) {
    // A decoding step's attention weighs the cached values: head widths below, at and past the
    // kernel's blocks of 8 and 32 columns, with a row stride wider than the width.
    const int shapes[][2] = {{1, 3}, {7, 8}, {300, 45}, {1500, 64}, {20, 96}};
    for (const auto& shape : shapes) {
        const int rows = shape[0];
        const int width = shape[1];
        // The five columns beyond the width hold ordinary nonzero numbers, so a kernel that steps
        // by the width or runs past it gets a wrong sum.
        const int ldw = width + 5;
        SCOPED_TRACE(testing::Message() << rows << " rows, " << width << " columns");
        std::vector<float> x(static_cast<size_t>(rows));
        std::vector<uint16_t> half(static_cast<size_t>(rows) * ldw);
        std::vector<float> w(half.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.29 * static_cast<double>(i)));
        for (size_t i = 0; i < half.size(); ++i) {
            // Narrowed first and widened after, so w holds exactly what the half matrix holds, not
            // the original cosine.
            half[i] = floatToHalf(static_cast<float>(std::cos(0.13 * static_cast<double>(i))));
            w[i] = halfToFloat(half[i]);
        }
        std::vector<float> single(static_cast<size_t>(width));
        std::vector<float> fromHalf(single.size());
        vectorMatrix(x.data(), rows, w.data(), ldw, width, single.data());
        vectorMatrix(x.data(), rows, half.data(), ldw, width, fromHalf.data());
        for (int c = 0; c < width; ++c) {
            // Output c is the sum over the rows of x[r] times column c of that row. With width 8
            // the stride is 13, so row 2, column 3 is read at 2 * 13 + 3 = 29.
            double expected = 0.0;
            for (int r = 0; r < rows; ++r) {
                expected += static_cast<double>(x[static_cast<size_t>(r)]) * w[static_cast<size_t>(r) * ldw + c];
            }
            ASSERT_NEAR(single[static_cast<size_t>(c)], expected, 1e-3) << c;
            ASSERT_EQ(std::bit_cast<uint32_t>(single[static_cast<size_t>(c)]),
                      std::bit_cast<uint32_t>(fromHalf[static_cast<size_t>(c)])) << c;
        }
    }
}

TEST(MatrixProductTest, HalfPrecisionResultsAreTheSinglePrecisionOnesRounded) {
    ThreadPool pool(3);
    const int shapes[][3] = {{1, 130, 37}, {5, 67, 33}, {300, 140, 40}};
    for (const auto& shape : shapes) {
        const int m = shape[0];
        const int n = shape[1];
        const int k = shape[2];
        SCOPED_TRACE(testing::Message() << m << "x" << n << "x" << k);
        LinearWeights layer;
        layer.in = k;
        layer.out = n;
        // Only the half-precision weights are filled; weight stays empty, as in a layer loaded
        // from a half-precision file.
        layer.weightHalf.resize(static_cast<size_t>(n) * k);
        layer.bias.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < layer.weightHalf.size(); ++i) layer.weightHalf[i] = static_cast<uint16_t>(0x3000 + (i * 7919) % 0x0c00);
        for (size_t i = 0; i < layer.bias.size(); ++i) layer.bias[i] = 0.01f * static_cast<float>(i);
        std::vector<float> x(static_cast<size_t>(m) * k);
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.1 * static_cast<double>(i)));

        std::vector<float> single(static_cast<size_t>(m) * n);
        std::vector<uint16_t> rounded(single.size());
        // The two products differ only in the type of the output pointer, which selects the
        // precision of the result. Both go into a single multiply call.
        const Product products[] = {linearProduct(x.data(), m, layer, single.data()),
                                    linearProduct(x.data(), m, layer, rounded.data())};
        multiply(pool, products);
        // The half result must be the single one rounded once; being merely close to it does not
        // pass.
        for (size_t i = 0; i < single.size(); ++i) ASSERT_EQ(rounded[i], floatToHalf(single[i])) << i;
    }
}

// Runs attention twice, on half-precision keys and values and on their widened copies, and
// requires equal results. The key stride of 40 exceeds the 32 columns in use, so the stride is
// tested as well. In the causal shape, row r sees keys 0 to r + 4, so the last of the 6 rows sees
// all 10.
TEST(AttentionTest, HalfPrecisionKeysAndValuesGiveWhatTheirWidenedCopiesGive) {
    ThreadPool pool(3);
    // Decoding step (one row), a prompt (a few causal rows past an offset), and more rows than a tile.
    const AttentionShape shapes[] = {{1, 301, 4, 8, 32, 40, false, 0},
                                     {6, 10, 4, 8, 32, 40, true, 4},
                                     {150, 150, 2, 16, 32, 40, false, 0}};
    for (const AttentionShape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << " rows, " << s.keys << " keys");
        std::vector<float> q(static_cast<size_t>(s.rows) * s.ldq);
        for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<float>(std::cos(0.37 * static_cast<double>(i)));
        std::vector<uint16_t> kHalf(static_cast<size_t>(s.keys) * s.ldkv);
        std::vector<uint16_t> vHalf(kHalf.size());
        std::vector<float> k(kHalf.size());
        std::vector<float> v(kHalf.size());
        for (size_t i = 0; i < kHalf.size(); ++i) {
            kHalf[i] = floatToHalf(static_cast<float>(std::sin(0.11 * static_cast<double>(i))));
            vHalf[i] = floatToHalf(static_cast<float>(std::cos(0.07 * static_cast<double>(i))));
            // Widened from the rounded halves; taking the sine itself would give the two runs
            // different inputs.
            k[i] = halfToFloat(kHalf[i]);
            v[i] = halfToFloat(vHalf[i]);
        }
        const size_t outSize = static_cast<size_t>(s.rows) * s.heads * s.headDim;
        std::vector<float> expected(outSize);
        std::vector<float> fromHalf(outSize);
        attention(pool, q.data(), k.data(), v.data(), s, expected.data());
        attention(pool, q.data(), kHalf.data(), vHalf.data(), s, fromHalf.data());
        for (size_t i = 0; i < outSize; ++i) ASSERT_EQ(fromHalf[i], expected[i]) << i;
    }
}

TEST(AttentionTest, CausalRowsIgnoreLaterKeys) {
    ThreadPool pool(2);
    // Two heads of width 2, three keys. Row 0 (offset 0) sees only key 0: its output is value 0.
    const std::vector<float> q = {1, 0, 0, 1, 1, 1, 1, 1};
    // Head 0 uses columns 0 and 1, head 1 columns 2 and 3. Row 1 of q is all ones, so keys 0 and 1
    // both score 1 in either head, while key 2 would score 10 and outweigh them.
    const std::vector<float> k = {1, 0, 0, 1, 0, 1, 1, 0, 5, 5, 5, 5};
    const std::vector<float> v = {1, 2, 3, 4, 5, 6, 7, 8, 90, 90, 90, 90};
    std::vector<float> out(8);
    attention(pool, q.data(), k.data(), v.data(), AttentionShape{2, 3, 2, 2, 4, 4, true, 0}, out.data());
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0f);
    EXPECT_FLOAT_EQ(out[3], 4.0f);
    // Row 1 sees keys 0 and 1 with equal scores for head 0: the mean of their values.
    EXPECT_FLOAT_EQ(out[4], 3.0f);
    // Head 0 averages {1, 2} and {5, 6} into {3, 4}.
    EXPECT_FLOAT_EQ(out[5], 4.0f);
    // The visible values go no higher than 8, and a weighted mean cannot exceed its largest input.
    // A share of key 2's 90s large enough to matter would push an output past 10.
    for (float value : out) EXPECT_LT(value, 10.0f) << "key 2 is never seen";
}

TEST(AttentionTest, HeadMajorCachesGiveWhatRowMajorOnesGive) {
    ThreadPool pool(3);
    // The decoder keeps each head's keys and values in a block of its own, with room for more keys
    // than are filled: a decoding step (one row, plain and causal past an offset), a prompt, and
    // more rows than a tile, in both precisions.
    constexpr int kCapacity = 160;
    // In the second shape the single row has offset 36 and so sees all 37 keys: the causal path
    // with nothing masked.
    const AttentionShape shapes[] = {{1, 150, 3, 64, 192, 192, false, 0},
                                     {1, 37, 3, 64, 192, 192, true, 36},
                                     {6, 10, 4, 8, 32, 32, true, 4},
                                     {150, 150, 2, 16, 32, 32, false, 0}};
    for (const AttentionShape& rowMajor : shapes) {
        SCOPED_TRACE(testing::Message() << rowMajor.rows << " rows, " << rowMajor.keys << " keys");
        const int width = rowMajor.heads * rowMajor.headDim;
        std::vector<float> q(static_cast<size_t>(rowMajor.rows) * rowMajor.ldq);
        for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<float>(std::cos(0.37 * static_cast<double>(i)));
        std::vector<uint16_t> kRows(static_cast<size_t>(rowMajor.keys) * width);
        std::vector<uint16_t> vRows(kRows.size());
        // An infinity in the unfilled room makes a read past the last filled key show up in the
        // result.
        std::vector<uint16_t> kHeads(static_cast<size_t>(rowMajor.heads) * kCapacity * rowMajor.headDim, 0x7c00);
        std::vector<uint16_t> vHeads(kHeads.size(), 0x7c00);  // unfilled room holds infinities
        for (int j = 0; j < rowMajor.keys; ++j) {
            for (int c = 0; c < width; ++c) {
                const size_t at = static_cast<size_t>(j) * width + c;
                kRows[at] = floatToHalf(static_cast<float>(std::sin(0.11 * static_cast<double>(at))));
                vRows[at] = floatToHalf(static_cast<float>(std::cos(0.07 * static_cast<double>(at))));
                const size_t head = static_cast<size_t>(c / rowMajor.headDim);
                // Finds the head's block, then the key, then the column in the head. With 4 heads
                // of width 8, key 2 and column 9 belong to head 1: (160 + 2) * 8 + 1 = 1297,
                // against 2 * 32 + 9 = 73 in the row layout.
                const size_t inHead = (head * kCapacity + j) * rowMajor.headDim + c % rowMajor.headDim;
                kHeads[inHead] = kRows[at];
                vHeads[inHead] = vRows[at];
            }
        }
        AttentionShape headMajor = rowMajor;
        // Within a block, consecutive keys are one head width apart. The queries keep their row
        // layout, so ldq stays as copied.
        headMajor.ldkv = rowMajor.headDim;
        // Counts the full capacity, not the filled keys: blocks lie 160 * 8 = 1280 values apart
        // for a head width of 8, however many keys are in use.
        headMajor.kvHeadStride = static_cast<size_t>(kCapacity) * rowMajor.headDim;
        const size_t outSize = static_cast<size_t>(rowMajor.rows) * width;
        std::vector<float> expected(outSize);
        std::vector<float> actual(outSize);
        attention(pool, q.data(), kRows.data(), vRows.data(), rowMajor, expected.data());
        attention(pool, q.data(), kHeads.data(), vHeads.data(), headMajor, actual.data());
        for (size_t i = 0; i < outSize; ++i) ASSERT_EQ(actual[i], expected[i]) << i;

        std::vector<float> kWide(kHeads.size());
        std::vector<float> vWide(vHeads.size());
        // Widens the whole buffer with its unfilled room, so the infinities guard the
        // single-precision run too.
        halfToFloatRow(kHeads.data(), kWide.data(), kHeads.size());
        halfToFloatRow(vHeads.data(), vWide.data(), vHeads.size());
        attention(pool, q.data(), kWide.data(), vWide.data(), headMajor, actual.data());
        // expected still comes from the half-precision row layout, so this comparison covers the
        // change of layout and of precision at once.
        for (size_t i = 0; i < outSize; ++i) ASSERT_EQ(actual[i], expected[i]) << "single precision, " << i;
    }
}

}  // namespace
}  // namespace quorix::whisper
