#pragma once

#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_model.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quorix::whisper {

// Every product below is cut into tiles whose geometry depends only on the matrix shapes; each
// tile is one single-threaded OpenBLAS call (a one-row product's tile: the matrix-vector kernel
// of matrix_vector.h, reading the weights in their own precision), and the pool hands tiles to
// free threads. Every output value is therefore computed the same way whatever the thread count.
// (A one-row product's tiles are runs of outputs sized for the thread count: each output is a sum
// of its own, computed alike in any run.)

// One product c[m][n] = a[m][k] * b[n][k]^T + bias[n]; b is single (b) or half precision (bHalf,
// widened tile by tile into exactly the values a single-precision copy holds, or read as it is by
// the one-row kernel, which gives the same bits for both). bias may be null.
// The result goes to c, or with c null to cHalf, rounded to half precision tile by tile.
struct Product {
    const float* a;
    int m;
    int k;
    int lda;
    const float* b;
    const uint16_t* bHalf;
    int n;
    int ldb;
    const float* bias;
    float* c;
    uint16_t* cHalf;
    int ldc;
};

// The product y[rows][out] = x[rows][in] * W^T + b of a layer.
Product linearProduct(const float* x, int rows, const LinearWeights& layer, float* y);
// The same with y rounded to half precision (the decoder's key and value caches).
Product linearProduct(const float* x, int rows, const LinearWeights& layer, uint16_t* y);

// The part of a product that computes its output columns [first, first + count) (weight rows,
// bias and result columns offset; the caller may point the result elsewhere).
Product outputColumns(const Product& product, int first, int count);

// Runs the tiles of all the products as one job.
void multiply(ThreadPool& pool, std::span<const Product> products);

// c[m][n] = a[m][k] * b[n][k]^T + bias[n] (bias may be null).
void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const float* b, int n, int ldb,
                        const float* bias, float* c, int ldc);

// The same with b in half precision (widened tile by tile; the result equals that of its
// single-precision copy bit for bit).
void multiplyTransposed(ThreadPool& pool, const float* a, int m, int k, int lda, const uint16_t* b, int n, int ldb,
                        const float* bias, float* c, int ldc);

// y[rows][out] = x[rows][in] * W^T + b.
void linear(ThreadPool& pool, const float* x, int rows, const LinearWeights& layer, float* y);

// Three layers applied to the same input in one job (attention queries, keys and values).
void linear3(ThreadPool& pool, const float* x, int rows, const LinearWeights& first, float* firstOut,
             const LinearWeights& second, float* secondOut, const LinearWeights& third, float* thirdOut);

// Row-wise layer norm (epsilon 1e-5) of x[rows][width] into y (may alias x).
void layerNorm(ThreadPool& pool, const float* x, int rows, int width, const LayerNormWeights& norm, float* y);

// Exact (erf) GELU in place.
void gelu(ThreadPool& pool, float* x, size_t count);

// y += x, element-wise.
void addInPlace(ThreadPool& pool, float* y, const float* x, size_t count);

// Multi-head scaled dot-product attention. q[rows][ldq]; head h reads the query columns
// [h*headDim, (h+1)*headDim) and the keys and values at k and v + h*kvHeadStride, one key per row
// of ldkv elements: heads side by side in each row of [keys][ldkv] (kvHeadStride 0, taken as
// headDim), or each head's keys in a block of its own ([heads][capacity][headDim]: ldkv headDim,
// kvHeadStride capacity*headDim), which a decoding step reads as one stream per head.
// With causal set, query row i sees keys 0 .. queryOffset + i.
// out[rows][heads*headDim]; out may be q when ldq is heads*headDim (each tile reads its queries
// before it writes the same rows and columns).
struct AttentionShape {
    int rows;
    int keys;
    int heads;
    int headDim;
    int ldq;
    int ldkv;
    bool causal;
    int queryOffset;
    size_t kvHeadStride = 0;
};
void attention(ThreadPool& pool, const float* q, const float* k, const float* v, const AttentionShape& shape,
               float* out);
// The same with k and v in half precision, so it gives exactly what single-precision copies of k
// and v give: a tile of several query rows widens its head's slice, a single query row (a decoding
// step) reads the keys and values in place with the matrix-vector kernels.
void attention(ThreadPool& pool, const float* q, const uint16_t* k, const uint16_t* v, const AttentionShape& shape,
               float* out);

// Makes the matrix library run each call on the calling thread (the pool supplies the
// parallelism) and restores the previous setting when destroyed. Process-wide.
class SingleThreadedBlas {
public:
    SingleThreadedBlas();
    ~SingleThreadedBlas();
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int previous_;
};

}  // namespace quorix::whisper
