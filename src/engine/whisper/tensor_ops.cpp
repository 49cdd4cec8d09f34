#include "engine/whisper/tensor_ops.h"

#include "engine/whisper/half_float.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace quorix::whisper {

namespace {

constexpr int kRowTile = 256;
constexpr int kColumnTile = 128;
constexpr int kVectorTile = 64;
constexpr int kAttentionRowTile = 128;
constexpr size_t kElementBlock = 8192;

int tiles(int size, int tile) { return (size + tile - 1) / tile; }

}  // namespace

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const float* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    if (m == 1) {
        pool.forEachTask(static_cast<size_t>(tiles(n, kVectorTile)), [&](size_t t) {
            const int begin = static_cast<int>(t) * kVectorTile;
            const int count = std::min(kVectorTile, n - begin);
            float* out = c + begin;
            cblas_sgemv(CblasRowMajor, CblasNoTrans, count, k, 1.0f, b + static_cast<size_t>(begin) * ldb, ldb, a, 1,
                        0.0f, out, 1);
            if (bias != nullptr) {
                for (int i = 0; i < count; ++i) out[i] += bias[begin + i];
            }
        });
        return;
    }
    const int rowTiles = tiles(m, kRowTile);
    const int columnTiles = tiles(n, kColumnTile);
    pool.forEachTask(static_cast<size_t>(rowTiles) * columnTiles, [&](size_t t) {
        const int row = static_cast<int>(t) / columnTiles * kRowTile;
        const int column = static_cast<int>(t) % columnTiles * kColumnTile;
        const int rows = std::min(kRowTile, m - row);
        const int columns = std::min(kColumnTile, n - column);
        float* out = c + static_cast<size_t>(row) * ldc + column;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, k, 1.0f, a + static_cast<size_t>(row) * lda,
                    lda, b + static_cast<size_t>(column) * ldb, ldb, 0.0f, out, ldc);
        if (bias != nullptr) {
            for (int r = 0; r < rows; ++r) {
                float* line = out + static_cast<size_t>(r) * ldc;
                for (int i = 0; i < columns; ++i) line[i] += bias[column + i];
            }
        }
    });
}

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const uint16_t* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    if (m == 1) {
        pool.forEachTask(static_cast<size_t>(tiles(n, kVectorTile)), [&](size_t t) {
            const int begin = static_cast<int>(t) * kVectorTile;
            const int end = std::min(n, begin + kVectorTile);
            for (int row = begin; row < end; ++row) {
                c[row] = dotHalf(b + static_cast<size_t>(row) * ldb, a, k) + (bias != nullptr ? bias[row] : 0.0f);
            }
        });
        return;
    }
    const int rowTiles = tiles(m, kRowTile);
    const int columnTiles = tiles(n, kColumnTile);
    // Column tiles outermost: each task widens its slice of b once and sweeps every row tile.
    pool.forEachTask(static_cast<size_t>(columnTiles), [&](size_t t) {
        thread_local std::vector<float> widened;
        const int column = static_cast<int>(t) * kColumnTile;
        const int columns = std::min(kColumnTile, n - column);
        widened.resize(static_cast<size_t>(columns) * k);
        for (int r = 0; r < columns; ++r) {
            halfToFloatRow(b + static_cast<size_t>(column + r) * ldb, widened.data() + static_cast<size_t>(r) * k,
                           static_cast<size_t>(k));
        }
        for (int rt = 0; rt < rowTiles; ++rt) {
            const int row = rt * kRowTile;
            const int rows = std::min(kRowTile, m - row);
            float* out = c + static_cast<size_t>(row) * ldc + column;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, k, 1.0f,
                        a + static_cast<size_t>(row) * lda, lda, widened.data(), k, 0.0f, out, ldc);
            if (bias != nullptr) {
                for (int r = 0; r < rows; ++r) {
                    float* line = out + static_cast<size_t>(r) * ldc;
                    for (int i = 0; i < columns; ++i) line[i] += bias[column + i];
                }
            }
        }
    });
}

void linear(ThreadPool& pool, const float* x, int rows, const LinearWeights& layer, float* y) {
    const float* bias = layer.bias.empty() ? nullptr : layer.bias.data();
    if (layer.weight.empty()) {
        multiplyTransposed(pool, x, rows, layer.in, layer.in, layer.weightHalf.data(), layer.out, layer.in, bias, y,
                           layer.out);
    } else {
        multiplyTransposed(pool, x, rows, layer.in, layer.in, layer.weight.data(), layer.out, layer.in, bias, y,
                           layer.out);
    }
}

void layerNorm(ThreadPool& pool, const float* x, int rows, int width, const LayerNormWeights& norm, float* y) {
    const float* gamma = norm.gamma.data();
    const float* beta = norm.beta.data();
    pool.parallelFor(static_cast<size_t>(rows), [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            const float* in = x + r * static_cast<size_t>(width);
            float* out = y + r * static_cast<size_t>(width);
            double sum = 0.0;
            for (int c = 0; c < width; ++c) sum += in[c];
            const double mean = sum / width;
            double variance = 0.0;
            for (int c = 0; c < width; ++c) {
                const double d = in[c] - mean;
                variance += d * d;
            }
            variance /= width;
            const float inverse = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
            const float m = static_cast<float>(mean);
            for (int c = 0; c < width; ++c) out[c] = (in[c] - m) * inverse * gamma[c] + beta[c];
        }
    });
}

void gelu(ThreadPool& pool, float* x, size_t count) {
    const size_t blocks = (count + kElementBlock - 1) / kElementBlock;
    pool.parallelFor(blocks, [&](size_t begin, size_t end) {
        const size_t last = std::min(end * kElementBlock, count);
        for (size_t i = begin * kElementBlock; i < last; ++i) {
            const float v = x[i];
            x[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
        }
    });
}

void addInPlace(ThreadPool& pool, float* y, const float* x, size_t count) {
    const size_t blocks = (count + kElementBlock - 1) / kElementBlock;
    pool.parallelFor(blocks, [&](size_t begin, size_t end) {
        const size_t last = std::min(end * kElementBlock, count);
        for (size_t i = begin * kElementBlock; i < last; ++i) y[i] += x[i];
    });
}

void attention(ThreadPool& pool, const float* q, const float* k, const float* v, const AttentionShape& s, float* out) {
    const float scale = 1.0f / std::sqrt(static_cast<float>(s.headDim));
    const int width = s.heads * s.headDim;
    const int rowTiles = tiles(s.rows, kAttentionRowTile);
    pool.forEachTask(static_cast<size_t>(s.heads) * rowTiles, [&](size_t t) {
        thread_local std::vector<float> scores;
        const int head = static_cast<int>(t) / rowTiles;
        const int row = static_cast<int>(t) % rowTiles * kAttentionRowTile;
        const int rows = std::min(kAttentionRowTile, s.rows - row);
        const int column = head * s.headDim;
        // Causal rows see at most queryOffset + row + rows keys: skip the rest entirely.
        const int keys = s.causal ? std::min(s.keys, s.queryOffset + row + rows) : s.keys;
        scores.resize(static_cast<size_t>(rows) * keys);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, s.headDim, scale,
                    q + static_cast<size_t>(row) * s.ldq + column, s.ldq, k + column, s.ldkv, 0.0f, scores.data(), keys);
        for (int r = 0; r < rows; ++r) {
            float* line = scores.data() + static_cast<size_t>(r) * keys;
            const int valid = s.causal ? std::min(keys, s.queryOffset + row + r + 1) : keys;
            float maximum = line[0];
            for (int c = 1; c < valid; ++c) maximum = std::max(maximum, line[c]);
            float sum = 0.0f;
            for (int c = 0; c < valid; ++c) {
                line[c] = std::exp(line[c] - maximum);
                sum += line[c];
            }
            const float inverse = 1.0f / sum;
            for (int c = 0; c < valid; ++c) line[c] *= inverse;
            for (int c = valid; c < keys; ++c) line[c] = 0.0f;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, s.headDim, keys, 1.0f, scores.data(), keys,
                    v + column, s.ldkv, 0.0f, out + static_cast<size_t>(row) * width + column, width);
    });
}

SingleThreadedBlas::SingleThreadedBlas() : previous_(openblas_get_num_threads()) { openblas_set_num_threads(1); }

SingleThreadedBlas::~SingleThreadedBlas() { openblas_set_num_threads(previous_); }

}  // namespace quorix::whisper
