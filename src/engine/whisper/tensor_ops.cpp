#include "engine/whisper/tensor_ops.h"

#include "engine/whisper/half_float.h"
#include "engine/whisper/vector_math.h"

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

// Scratch memory of the calling thread for one tile: a product's widened slice of b or an
// attention tile's scores (never both at once). Kept between tiles, so it is allocated once.
float* tileScratch(size_t floats) {
    thread_local std::vector<float> scratch;
    if (scratch.size() < floats) scratch.resize(floats);
    return scratch.data();
}

}  // namespace

namespace {

// Tile geometry of one product; it depends only on the shapes, never on the thread count nor on
// the precision of b, so a half-precision matrix gives exactly what its single-precision copy
// gives (widening is exact and every tile makes the same matrix-library call).
struct TileGrid {
    int rowTile;
    int columnTile;
    int rowTiles;
    int columnTiles;
};

TileGrid gridFor(const Product& p) {
    if (p.m == 1) return {1, kVectorTile, 1, tiles(p.n, kVectorTile)};
    return {kRowTile, kColumnTile, tiles(p.m, kRowTile), tiles(p.n, kColumnTile)};
}

void addBias(const Product& p, int row, int rows, int column, int columns) {
    if (p.bias == nullptr) return;
    for (int r = 0; r < rows; ++r) {
        float* line = p.c + static_cast<size_t>(row + r) * p.ldc + column;
        for (int i = 0; i < columns; ++i) line[i] += p.bias[column + i];
    }
}

void runTile(const Product& p, const TileGrid& grid, int tile) {
    const int row = tile / grid.columnTiles * grid.rowTile;
    const int column = tile % grid.columnTiles * grid.columnTile;
    const int rows = std::min(grid.rowTile, p.m - row);
    const int columns = std::min(grid.columnTile, p.n - column);
    const float* b = nullptr;
    int ldb = p.ldb;
    if (p.bHalf == nullptr) {
        b = p.b + static_cast<size_t>(column) * p.ldb;
    } else {
        float* widened = tileScratch(static_cast<size_t>(columns) * p.k);
        for (int r = 0; r < columns; ++r) {
            halfToFloatRow(p.bHalf + static_cast<size_t>(column + r) * p.ldb, widened + static_cast<size_t>(r) * p.k,
                           static_cast<size_t>(p.k));
        }
        b = widened;
        ldb = p.k;
    }
    if (p.m == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, columns, p.k, 1.0f, b, ldb, p.a, 1, 0.0f, p.c + column, 1);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, p.k, 1.0f,
                    p.a + static_cast<size_t>(row) * p.lda, p.lda, b, ldb, 0.0f,
                    p.c + static_cast<size_t>(row) * p.ldc + column, p.ldc);
    }
    addBias(p, row, rows, column, columns);
}

}  // namespace

Product linearProduct(const float* x, int rows, const LinearWeights& layer, float* y) {
    return Product{x,
                   rows,
                   layer.in,
                   layer.in,
                   layer.weight.empty() ? nullptr : layer.weight.data(),
                   layer.weight.empty() ? layer.weightHalf.data() : nullptr,
                   layer.out,
                   layer.in,
                   layer.bias.empty() ? nullptr : layer.bias.data(),
                   y,
                   layer.out};
}

void multiply(ThreadPool& pool, std::span<const Product> products) {
    std::vector<TileGrid> grids;
    std::vector<size_t> firstTile{0};
    for (const Product& p : products) {
        grids.push_back(gridFor(p));
        firstTile.push_back(firstTile.back() + static_cast<size_t>(grids.back().rowTiles) * grids.back().columnTiles);
    }
    pool.forEachTask(firstTile.back(), [&](size_t t) {
        const size_t which = static_cast<size_t>(std::upper_bound(firstTile.begin(), firstTile.end(), t) - firstTile.begin()) - 1;
        runTile(products[which], grids[which], static_cast<int>(t - firstTile[which]));
    });
}

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const float* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    const Product product{a, m, k, lda, b, nullptr, n, ldb, bias, c, ldc};
    multiply(pool, std::span<const Product>(&product, 1));
}

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const uint16_t* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    const Product product{a, m, k, lda, nullptr, b, n, ldb, bias, c, ldc};
    multiply(pool, std::span<const Product>(&product, 1));
}

void linear(ThreadPool& pool, const float* x, int rows, const LinearWeights& layer, float* y) {
    const Product product = linearProduct(x, rows, layer, y);
    multiply(pool, std::span<const Product>(&product, 1));
}

void linear3(ThreadPool& pool, const float* x, int rows, const LinearWeights& first, float* firstOut,
             const LinearWeights& second, float* secondOut, const LinearWeights& third, float* thirdOut) {
    const Product products[] = {linearProduct(x, rows, first, firstOut), linearProduct(x, rows, second, secondOut),
                                linearProduct(x, rows, third, thirdOut)};
    multiply(pool, products);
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
        const size_t first = begin * kElementBlock;
        geluRange(x + first, std::min(end * kElementBlock, count) - first);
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
        const int head = static_cast<int>(t) / rowTiles;
        const int row = static_cast<int>(t) % rowTiles * kAttentionRowTile;
        const int rows = std::min(kAttentionRowTile, s.rows - row);
        const int column = head * s.headDim;
        // Causal rows see at most queryOffset + row + rows keys: skip the rest entirely.
        const int keys = s.causal ? std::min(s.keys, s.queryOffset + row + rows) : s.keys;
        float* scores = tileScratch(static_cast<size_t>(rows) * keys);
        const float* query = q + static_cast<size_t>(row) * s.ldq + column;
        // One query row (a decoding step): vector products read the cached keys and values in
        // place instead of packing them for a matrix product.
        if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, s.headDim, scale, k + column, s.ldkv, query, 1, 0.0f,
                        scores, 1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, s.headDim, scale, query, s.ldq, k + column,
                        s.ldkv, 0.0f, scores, keys);
        }
        for (int r = 0; r < rows; ++r) {
            const int valid = s.causal ? std::min(keys, s.queryOffset + row + r + 1) : keys;
            softmaxRow(scores + static_cast<size_t>(r) * keys, valid, keys);
        }
        float* result = out + static_cast<size_t>(row) * width + column;
        if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasTrans, keys, s.headDim, 1.0f, v + column, s.ldkv, scores, 1, 0.0f,
                        result, 1);
        } else {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, s.headDim, keys, 1.0f, scores, keys,
                        v + column, s.ldkv, 0.0f, result, width);
        }
    });
}

SingleThreadedBlas::SingleThreadedBlas() : previous_(openblas_get_num_threads()) { openblas_set_num_threads(1); }

SingleThreadedBlas::~SingleThreadedBlas() { openblas_set_num_threads(previous_); }

}  // namespace quorix::whisper
