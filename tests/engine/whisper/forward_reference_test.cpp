/*
 * Computes a one-block encoder and decoder with plain double-precision loops and checks that the
 * optimised classes agree within a small tolerance. The reference functions hold no state: each
 * takes matrices, mostly [time][channel], and returns a new one, and the test chains them in
 * network order. Both sides read the same loaded weights and the same synthetic mel input. The
 * encoder is compared first, then its output feeds the decoder, whose logits for the last token
 * are compared.
 */
#include "engine/whisper/half_float.h"
#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_decoder.h"
#include "engine/whisper/whisper_encoder.h"

#include "test_model_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorix::whisper {
namespace {

// The network written out plainly in double precision, one loop per formula, straight from the
// weights' layouts: conv weight [out][in][3], linear weight [out][in], positions [time][width].
using Matrix = std::vector<std::vector<double>>;

// Applies the layer to each time step separately. An empty bias counts as zero, so layers without
// one go through the same code.
Matrix linearRef(const Matrix& x, const LinearWeights& w) {
    Matrix y(x.size(), std::vector<double>(static_cast<size_t>(w.out)));
    for (size_t t = 0; t < x.size(); ++t) {
        for (int o = 0; o < w.out; ++o) {
            double sum = w.bias.empty() ? 0.0 : w.bias[static_cast<size_t>(o)];
            for (int i = 0; i < w.in; ++i) sum += w.weight[static_cast<size_t>(o) * w.in + i] * x[t][static_cast<size_t>(i)];
            y[t][static_cast<size_t>(o)] = sum;
        }
    }
    return y;
}

// Normalises each row over its own channels, so rows never influence each other. The variance
// divides by the width, not width - 1, and the 1e-5 sits inside the root, where it also keeps a
// constant row from dividing by zero.
Matrix normRef(const Matrix& x, const LayerNormWeights& w) {
    Matrix y = x;
    for (auto& row : y) {
        double mean = 0.0;
        for (double v : row) mean += v;
        mean /= static_cast<double>(row.size());
        double variance = 0.0;
        for (double v : row) variance += (v - mean) * (v - mean);
        variance /= static_cast<double>(row.size());
        for (size_t c = 0; c < row.size(); ++c) row[c] = (row[c] - mean) / std::sqrt(variance + 1e-5) * w.gamma[c] + w.beta[c];
    }
    return y;
}

// The exact form through erf, not the tanh approximation.
double geluRef(double v) { return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0))); }

// Each head works on its own slice of dim columns: with width 32 and 2 heads, head 1 uses columns
// 16 to 31. In the causal case query i sees keys 0 to offset + i, so k and v need at least offset
// + q.size() rows; otherwise it sees every key.
Matrix attentionRef(const Matrix& q, const Matrix& k, const Matrix& v, int heads, bool causal, size_t offset) {
    const size_t width = q[0].size();
    const size_t dim = width / static_cast<size_t>(heads);
    Matrix out(q.size(), std::vector<double>(width));
    for (int h = 0; h < heads; ++h) {
        for (size_t i = 0; i < q.size(); ++i) {
            const size_t visible = causal ? offset + i + 1 : k.size();
            std::vector<double> weights(visible);
            double maximum = -1e300;
            for (size_t j = 0; j < visible; ++j) {
                double dot = 0.0;
                for (size_t d = 0; d < dim; ++d) dot += q[i][h * dim + d] * k[j][h * dim + d];
                weights[j] = dot / std::sqrt(static_cast<double>(dim));
                maximum = std::max(maximum, weights[j]);
            }
            double total = 0.0;
            // Subtracting the maximum makes the largest weight exp(0) = 1, so the exponentials
            // can't overflow and the total is at least 1. The assignment inside the sum stores the
            // exponential back for the loop below.
            for (double& w : weights) total += (w = std::exp(w - maximum));
            for (size_t d = 0; d < dim; ++d) {
                double sum = 0.0;
                for (size_t j = 0; j < visible; ++j) sum += weights[j] * v[j][h * dim + d];
                out[i][h * dim + d] = sum / total;
            }
        }
    }
    return out;
}

void addTo(Matrix& x, const Matrix& y) {
    for (size_t t = 0; t < x.size(); ++t) {
        for (size_t c = 0; c < x[t].size(); ++c) x[t][c] += y[t][c];
    }
}

Matrix mlpRef(const Matrix& x, const LinearWeights& fc1, const LinearWeights& fc2) {
    Matrix hidden = linearRef(x, fc1);
    for (auto& row : hidden) {
        for (double& v : row) v = geluRef(v);
    }
    return linearRef(hidden, fc2);
}

// Takes [channel][time] but returns [time][channel], which is why the caller transposes between
// two convolutions. The GELU that follows each convolution is already applied here.
Matrix convRef(const Matrix& input /* [channel][time] */, const ConvWeights& w, int stride) {
    const size_t inFrames = input[0].size();
    const size_t outFrames = inFrames / static_cast<size_t>(stride);
    Matrix out(outFrames, std::vector<double>(static_cast<size_t>(w.out)));  // [time][channel]
    for (size_t t = 0; t < outFrames; ++t) {
        for (int o = 0; o < w.out; ++o) {
            double sum = w.bias[static_cast<size_t>(o)];
            for (int i = 0; i < w.in; ++i) {
                for (int kk = 0; kk < 3; ++kk) {
                    // The kernel is centred on t * stride, so t = 0 reads -1, 0 and 1. Frames
                    // outside the input are skipped, which equals padding with zeros. The index is
                    // signed because it can be -1.
                    const long long at = static_cast<long long>(t) * stride + kk - 1;
                    if (at < 0 || at >= static_cast<long long>(inFrames)) continue;
                    sum += w.weight[(static_cast<size_t>(o) * w.in + i) * 3 + kk] * input[static_cast<size_t>(i)][static_cast<size_t>(at)];
                }
            }
            out[t][static_cast<size_t>(o)] = geluRef(sum);
        }
    }
    return out;
}

// Keys and values as the decoder caches them: rounded to the nearest half-precision value.
Matrix cachedRef(Matrix x) {
    for (std::vector<double>& row : x) {
        // Near 1.0 neighbouring halves are about 0.001 apart, the same order as the tolerance on
        // the logits, so the reference has to round too.
        for (double& value : row) value = halfToFloat(floatToHalf(static_cast<float>(value)));
    }
    return x;
}

// Takes the width from the first row, so the matrix must not be empty and its rows must be equally
// long.
Matrix transpose(const Matrix& x) {
    Matrix y(x[0].size(), std::vector<double>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        for (size_t j = 0; j < x[i].size(); ++j) y[j][i] = x[i][j];
    }
    return y;
}

TEST(ForwardReferenceTest, EncoderAndDecoderMatchAPlainDoublePrecisionNetwork) {
    test::TestModelSpec spec;
    spec.state = 32;
    spec.heads = 2;
    spec.audioLayers = 1;
    spec.textLayers = 1;
    test::TemporaryFolder folder;
    if (!test::writeTestModel(QUORIX_SHARED_MODELS_DIR, folder.file("m.bin"), spec)) {
        GTEST_SKIP() << "shared model header " << spec.header << " is absent";
    }
    const auto loaded = WhisperModel::load(folder.file("m.bin"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    const WhisperModel& m = **loaded;
    const int n = spec.state;

    std::vector<float> mel(80 * 3000);
    // A fixed sine instead of random noise makes each run see the same input. The layout is 80
    // channels of 3000 frames, one channel after another.
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.0137) * 0.8);

    // Encoder.
    Matrix melRows(80, std::vector<double>(3000));
    for (size_t c = 0; c < 80; ++c) {
        for (size_t t = 0; t < 3000; ++t) melRows[c][t] = mel[c * 3000 + t];
    }
    // The first convolution keeps 3000 frames and the second, with stride 2, halves them to 1500,
    // one for each encoder position.
    Matrix x = convRef(transpose(convRef(melRows, m.conv1, 1)), m.conv2, 2);
    for (size_t t = 0; t < x.size(); ++t) {
        for (int c = 0; c < n; ++c) x[t][static_cast<size_t>(c)] += m.encoderPositions[t * n + static_cast<size_t>(c)];
    }
    for (const EncoderBlockWeights& b : m.encoderBlocks) {
        // Normalisation comes before each sublayer and the result is added to the unnormalised x.
        // Query, key and value share this one h, while the MLP normalises x again after attention
        // has changed it.
        const Matrix h = normRef(x, b.attnLn);
        addTo(x, linearRef(attentionRef(linearRef(h, b.query), linearRef(h, b.key), linearRef(h, b.value), spec.heads, false, 0), b.out));
        addTo(x, mlpRef(normRef(x, b.mlpLn), b.fc1, b.fc2));
    }
    const Matrix audio = normRef(x, m.encoderLnPost);

    const SingleThreadedBlas blas;
    ThreadPool pool(2);
    WhisperEncoder encoder(m, pool);
    const std::vector<float>& encoded = encoder.encode(mel.data());
    double worst = 0.0;
    for (size_t t = 0; t < audio.size(); ++t) {
        for (int c = 0; c < n; ++c) worst = std::max(worst, std::abs(audio[t][static_cast<size_t>(c)] - encoded[t * n + static_cast<size_t>(c)]));
    }
    EXPECT_LT(worst, 1e-3) << "encoder";

    // Decoder over a short token sequence, last position's logits.
    const std::vector<int> tokens = {50257, 50363, 440, 2068};
    Matrix y(tokens.size(), std::vector<double>(static_cast<size_t>(n)));
    for (size_t i = 0; i < tokens.size(); ++i) {
        for (int c = 0; c < n; ++c) {
            // The sequence starts at position 0, so token i takes position row i.
            y[i][static_cast<size_t>(c)] = m.tokenEmbedding[static_cast<size_t>(tokens[i]) * n + static_cast<size_t>(c)] +
                                           m.decoderPositions[i * n + static_cast<size_t>(c)];
        }
    }
    for (const DecoderBlockWeights& b : m.decoderBlocks) {
        Matrix h = normRef(y, b.attnLn);
        // Only keys and values are rounded, since only they pass through the cache; the query
        // stays in full precision. The causal flag lets a token see itself and earlier ones.
        addTo(y, linearRef(attentionRef(linearRef(h, b.query), cachedRef(linearRef(h, b.key)),
                                        cachedRef(linearRef(h, b.value)), spec.heads, true, 0),
                           b.out));
        h = normRef(y, b.crossLn);
        // Keys and values come from the reference's own audio, whereas the decoder under test gets
        // the encoder's output. The logit difference therefore includes what the encoder
        // contributed.
        addTo(y, linearRef(attentionRef(linearRef(h, b.crossQuery), cachedRef(linearRef(audio, b.crossKey)),
                                        cachedRef(linearRef(audio, b.crossValue)), spec.heads, false, 0),
                           b.crossOut));
        addTo(y, mlpRef(normRef(y, b.mlpLn), b.fc1, b.fc2));
    }
    // Normalising the last row alone gives the same result as normalising them all, because each
    // row is handled on its own.
    const Matrix last = normRef(Matrix{y.back()}, m.decoderLn);

    WhisperDecoder decoder(m, pool);
    decoder.setAudio(encoded);
    std::vector<float> logits;
    // Asks for logits at the last position only, so the output holds a single row of nVocab
    // values.
    const int rows[] = {static_cast<int>(tokens.size()) - 1};
    decoder.forward(tokens, rows, logits);
    worst = 0.0;
    for (int v = 0; v < m.hparams().nVocab; ++v) {
        double expected = 0.0;
        // The output layer reuses the token embedding: the logit of token v is the dot product of
        // its embedding row with the final state.
        for (int c = 0; c < n; ++c) expected += m.tokenEmbedding[static_cast<size_t>(v) * n + static_cast<size_t>(c)] * last[0][static_cast<size_t>(c)];
        worst = std::max(worst, std::abs(expected - logits[static_cast<size_t>(v)]));
    }
    EXPECT_LT(worst, 2e-3) << "decoder logits";
}

}  // namespace
}  // namespace quorix::whisper
