#include "engine/whisper/tensor_ops.h"

#include "engine/whisper/half_float.h"
#include "engine/whisper/matrix_vector.h"
#include "engine/whisper/vector_math.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quorix::whisper {

namespace {

constexpr int kRowTile = 256;
constexpr int kColumnTile = 128;
// A one-row product's outputs are independent sums, so its tiles may follow the thread count
// without changing a bit: about four contiguous runs of rows per thread (so that a thread that
// starts late still finds work), in multiples of 16, each read as one stream of weights.
constexpr int kVectorTilesPerThread = 4;
constexpr int kVectorTileStep = 16;
constexpr int kAttentionRowTile = 128;
constexpr size_t kElementBlock = 8192;

int tiles(int size, int tile) { return (size + tile - 1) / tile; }

// Scratch memory of the calling thread for one tile: a product's widened slice of b and its
// single-precision result before rounding, or an attention tile's scores and widened keys and
// values. Kept between tiles, so it is allocated once.
float* tileScratch(size_t floats) {
    thread_local std::vector<float> scratch;
    if (scratch.size() < floats) scratch.resize(floats);
    return scratch.data();
}

}  // namespace

namespace {

// Tile geometry of one product; it never depends on the precision of b, so a half-precision
// matrix gives exactly what its single-precision copy gives (widening is exact and every tile makes
// the same matrix-library call), and for several rows it depends only on the shapes, never on the
// thread count (a one-row product's cut follows the thread count but changes no output).
struct TileGrid {
    int rowTile;
    int columnTile;
    int rowTiles;
    int columnTiles;
};

TileGrid gridFor(const Product& p, int threads) {
    if (p.m == 1) {
        const int perTile = tiles(p.n, threads * kVectorTilesPerThread);
        const int width = std::max(kVectorTileStep, tiles(perTile, kVectorTileStep) * kVectorTileStep);
        return {1, width, 1, tiles(p.n, width)};
    }
    return {kRowTile, kColumnTile, tiles(p.m, kRowTile), tiles(p.n, kColumnTile)};
}

void addBias(const Product& p, float* c, int ldc, int rows, int column, int columns) {
    if (p.bias == nullptr) return;
    for (int r = 0; r < rows; ++r) {
        float* line = c + static_cast<size_t>(r) * ldc;
        for (int i = 0; i < columns; ++i) line[i] += p.bias[column + i];
    }
}

// A one-row product's tile: its columns read straight from the weights in their own precision.
void runVectorTile(const Product& p, int column, int columns) {
    float* c = p.c != nullptr ? p.c + column : tileScratch(static_cast<size_t>(columns));
    if (p.bHalf != nullptr) {
        matrixVector(p.a, p.k, p.bHalf + static_cast<size_t>(column) * p.ldb, p.ldb, columns, c);
    } else {
        matrixVector(p.a, p.k, p.b + static_cast<size_t>(column) * p.ldb, p.ldb, columns, c);
    }
    addBias(p, c, columns, 1, column, columns);
    if (p.c == nullptr) floatToHalfRow(c, p.cHalf + column, static_cast<size_t>(columns));
}

void runTile(const Product& p, const TileGrid& grid, int tile) {
    const int row = tile / grid.columnTiles * grid.rowTile;
    const int column = tile % grid.columnTiles * grid.columnTile;
    const int rows = std::min(grid.rowTile, p.m - row);
    const int columns = std::min(grid.columnTile, p.n - column);
    if (p.m == 1) {
        runVectorTile(p, column, columns);
        return;
    }
    const size_t widenedSize = p.bHalf == nullptr ? 0 : static_cast<size_t>(columns) * p.k;
    const size_t roundedSize = p.c == nullptr ? static_cast<size_t>(rows) * columns : 0;
    float* scratch = widenedSize + roundedSize > 0 ? tileScratch(widenedSize + roundedSize) : nullptr;
    const float* b = nullptr;
    int ldb = p.ldb;
    if (p.bHalf == nullptr) {
        b = p.b + static_cast<size_t>(column) * p.ldb;
    } else {
        float* widened = scratch;
        for (int r = 0; r < columns; ++r) {
            halfToFloatRow(p.bHalf + static_cast<size_t>(column + r) * p.ldb, widened + static_cast<size_t>(r) * p.k,
                           static_cast<size_t>(p.k));
        }
        b = widened;
        ldb = p.k;
    }
    // The single-precision result of the tile: in place, or in scratch before rounding.
    float* c = p.c != nullptr ? p.c + static_cast<size_t>(row) * p.ldc + column : scratch + widenedSize;
    const int ldc = p.c != nullptr ? p.ldc : columns;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, p.k, 1.0f,
                p.a + static_cast<size_t>(row) * p.lda, p.lda, b, ldb, 0.0f, c, ldc);
    addBias(p, c, ldc, rows, column, columns);
    if (p.c == nullptr) {
        for (int r = 0; r < rows; ++r) {
            floatToHalfRow(c + static_cast<size_t>(r) * ldc, p.cHalf + static_cast<size_t>(row + r) * p.ldc + column,
                           static_cast<size_t>(columns));
        }
    }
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
                   nullptr,
                   layer.out};
}

Product linearProduct(const float* x, int rows, const LinearWeights& layer, uint16_t* y) {
    Product product = linearProduct(x, rows, layer, static_cast<float*>(nullptr));
    product.cHalf = y;
    return product;
}

Product outputColumns(const Product& p, int first, int count) {
    Product part = p;
    part.n = count;
    const size_t weights = static_cast<size_t>(first) * p.ldb;
    if (part.b != nullptr) part.b += weights;
    if (part.bHalf != nullptr) part.bHalf += weights;
    if (part.bias != nullptr) part.bias += first;
    if (part.c != nullptr) part.c += first;
    if (part.cHalf != nullptr) part.cHalf += first;
    return part;
}

void multiply(ThreadPool& pool, std::span<const Product> products) {
    std::vector<TileGrid> grids;
    std::vector<size_t> firstTile{0};
    for (const Product& p : products) {
        grids.push_back(gridFor(p, pool.threadCount()));
        firstTile.push_back(firstTile.back() + static_cast<size_t>(grids.back().rowTiles) * grids.back().columnTiles);
    }
    pool.forEachTask(firstTile.back(), [&](size_t t) {
        const size_t which = static_cast<size_t>(std::upper_bound(firstTile.begin(), firstTile.end(), t) - firstTile.begin()) - 1;
        runTile(products[which], grids[which], static_cast<int>(t - firstTile[which]));
    });
}

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const float* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    const Product product{a, m, k, lda, b, nullptr, n, ldb, bias, c, nullptr, ldc};
    multiply(pool, std::span<const Product>(&product, 1));
}

void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const uint16_t* b, int n, int ldb,
                        const float* bias, float* c, int ldc) {
    const Product product{a, m, k, lda, nullptr, b, n, ldb, bias, c, nullptr, ldc};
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

namespace {

// The keys and values one attention tile reads: single precision in place, or half precision
// widened from the head's columns into the tile's scratch after its scores.
struct KeysAndValues {
    const float* k;
    const float* v;
    int ld;
};

KeysAndValues headSlice(const float* k, const float* v, int ldkv, size_t column, int, int, float*) {
    return {k + column, v + column, ldkv};
}

KeysAndValues headSlice(const uint16_t* k, const uint16_t* v, int ldkv, size_t column, int keys, int headDim,
                        float* scratch) {
    float* wideK = scratch;
    float* wideV = scratch + static_cast<size_t>(keys) * headDim;
    for (int j = 0; j < keys; ++j) {
        const size_t at = static_cast<size_t>(j) * ldkv + column;
        halfToFloatRow(k + at, wideK + static_cast<size_t>(j) * headDim, static_cast<size_t>(headDim));
        halfToFloatRow(v + at, wideV + static_cast<size_t>(j) * headDim, static_cast<size_t>(headDim));
    }
    return {wideK, wideV, headDim};
}

template <typename Element>
void attentionTiles(ThreadPool& pool, const float* q, const Element* k, const Element* v, const AttentionShape& s,
                    float* out) {
    constexpr bool widen = !std::is_same_v<Element, float>;
    const float scale = 1.0f / std::sqrt(static_cast<float>(s.headDim));
    const int width = s.heads * s.headDim;
    const int rowTiles = tiles(s.rows, kAttentionRowTile);
    pool.forEachTask(static_cast<size_t>(s.heads) * rowTiles, [&](size_t t) {
        const int head = static_cast<int>(t) / rowTiles;
        const int row = static_cast<int>(t) % rowTiles * kAttentionRowTile;
        const int rows = std::min(kAttentionRowTile, s.rows - row);
        const int column = head * s.headDim;
        const size_t kvColumn = static_cast<size_t>(head) * (s.kvHeadStride != 0 ? s.kvHeadStride : s.headDim);
        // Causal rows see at most queryOffset + row + rows keys: skip the rest entirely.
        const int keys = s.causal ? std::min(s.keys, s.queryOffset + row + rows) : s.keys;
        const size_t scoreSize = static_cast<size_t>(rows) * keys;
        const float* query = q + static_cast<size_t>(row) * s.ldq + column;
        float* result = out + static_cast<size_t>(row) * width + column;
        // One query row (a decoding step): the keys and values are read once, in place and in
        // their own precision, instead of being widened or packed for a matrix product.
        if (rows == 1) {
            float* scores = tileScratch(scoreSize);
            matrixVector(query, s.headDim, k + kvColumn, s.ldkv, keys, scores);
            for (int j = 0; j < keys; ++j) scores[j] *= scale;
            softmaxRow(scores, s.causal ? std::min(keys, s.queryOffset + row + 1) : keys, keys);
            vectorMatrix(scores, keys, v + kvColumn, s.ldkv, s.headDim, result);
            return;
        }
        float* scores = tileScratch(scoreSize + (widen ? 2 * static_cast<size_t>(keys) * s.headDim : 0));
        const KeysAndValues kv = headSlice(k, v, s.ldkv, kvColumn, keys, s.headDim, scores + scoreSize);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, s.headDim, scale, query, s.ldq, kv.k, kv.ld,
                    0.0f, scores, keys);
        for (int r = 0; r < rows; ++r) {
            const int valid = s.causal ? std::min(keys, s.queryOffset + row + r + 1) : keys;
            softmaxRow(scores + static_cast<size_t>(r) * keys, valid, keys);
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, s.headDim, keys, 1.0f, scores, keys, kv.v, kv.ld,
                    0.0f, result, width);
    });
}

}  // namespace

void attention(ThreadPool& pool, const float* q, const float* k, const float* v, const AttentionShape& s, float* out) {
    attentionTiles(pool, q, k, v, s, out);
}

void attention(ThreadPool& pool, const float* q, const uint16_t* k, const uint16_t* v, const AttentionShape& s,
               float* out) {
    attentionTiles(pool, q, k, v, s, out);
}

SingleThreadedBlas::SingleThreadedBlas() : previous_(openblas_get_num_threads()) { openblas_set_num_threads(1); }

SingleThreadedBlas::~SingleThreadedBlas() { openblas_set_num_threads(previous_); }

}  // namespace quorix::whisper
