#include "engine/whisper/half_float.h"
#include "engine/whisper/tensor_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorix::whisper {
namespace {

TEST(HalfFloatTest, WidensEveryKindOfValue) {
    const std::pair<uint16_t, float> cases[] = {
        {0x0000, 0.0f},      {0x8000, -0.0f},         {0x3c00, 1.0f},
        {0xc000, -2.0f},     {0x3555, 0.333251953125f}, {0x7bff, 65504.0f},
        {0x0001, std::ldexp(1.0f, -24)},                {0x03ff, std::ldexp(1023.0f, -24)},
        {0x7c00, std::numeric_limits<float>::infinity()},
    };
    for (const auto& [half, expected] : cases) {
        SCOPED_TRACE(half);
        EXPECT_EQ(halfToFloat(half), expected);
        EXPECT_EQ(std::signbit(halfToFloat(half)), std::signbit(expected));
    }
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));

    // The vector path agrees with the scalar one, including the tail after the last full vector.
    std::vector<uint16_t> row(37);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint16_t>(0x3000 + 97 * i);
    std::vector<float> wide(row.size());
    halfToFloatRow(row.data(), wide.data(), row.size());
    for (size_t i = 0; i < row.size(); ++i) EXPECT_EQ(wide[i], halfToFloat(row[i]));
}

// c = a * b^T computed in double, for the tiled products to be checked against.
std::vector<double> reference(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& bias,
                              int m, int n, int k) {
    std::vector<double> c(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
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
            ASSERT_NEAR(single[i], expected[i], 1e-3) << i;
            ASSERT_NEAR(fromHalf[i], expected[i], 1e-3) << i;
        }
    }
}

TEST(AttentionTest, CausalRowsIgnoreLaterKeys) {
    ThreadPool pool(2);
    // Two heads of width 2, three keys. Row 0 (offset 0) sees only key 0: its output is value 0.
    const std::vector<float> q = {1, 0, 0, 1, 1, 1, 1, 1};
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
    EXPECT_FLOAT_EQ(out[5], 4.0f);
    for (float value : out) EXPECT_LT(value, 10.0f) << "key 2 is never seen";
}

}  // namespace
}  // namespace quorix::whisper
