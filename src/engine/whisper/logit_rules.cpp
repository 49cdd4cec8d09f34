/*
 * Masks and samples next-token logits, then judges and cuts up the decoded window. A forbidden
 * token is set to minus infinity, a mark that logSumExp() and logSoftmax() carry through and that
 * gets zero weight in sampling. The suppress functions and applyTimestampRules() therefore have to
 * run before selectToken(). Once a window is decoded, needsFallback() and isSilence() weigh its
 * quality, and splitWindow() turns its tokens into segments and a distance to advance.
 */
#include "engine/whisper/logit_rules.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorix::whisper {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

void suppressRange(std::span<float> logits, int begin, int end) {
    // Both ends are clamped, so callers may pass ids outside the vocabulary or an empty or
    // reversed range.
    begin = std::clamp(begin, 0, static_cast<int>(logits.size()));
    end = std::clamp(end, 0, static_cast<int>(logits.size()));
    for (int i = begin; i < end; ++i) logits[static_cast<size_t>(i)] = kMinusInfinity;
}

// A uniform double in [0, 1) from the generator's raw output (the same on every platform).
double uniform(std::mt19937_64& random) {
    // The top 53 bits fill a double's significand exactly, and dividing by 2^53 keeps the result
    // below 1.
    return static_cast<double>(random() >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace

float logSumExp(std::span<const float> values) {
    float maximum = kMinusInfinity;
    for (float v : values) maximum = std::max(maximum, v);
    // Without this return, minus infinity minus itself would give NaN below.
    if (maximum == kMinusInfinity) return kMinusInfinity;
    double sum = 0.0;
    // Subtracting the maximum keeps each exponential at or below 1, so large logits cannot
    // overflow.
    for (float v : values) sum += std::exp(v - maximum);
    return maximum + static_cast<float>(std::log(sum));
}

void suppressTokens(std::span<float> logits, std::span<const int> tokens) {
    for (int token : tokens) {
        if (token >= 0 && static_cast<size_t>(token) < logits.size()) logits[static_cast<size_t>(token)] = kMinusInfinity;
    }
}

void suppressBlank(std::span<float> logits, std::span<const int> blankTokens, int endOfText) {
    suppressTokens(logits, blankTokens);
    suppressRange(logits, endOfText, endOfText + 1);
}

void applyTimestampRules(std::span<float> logits, std::span<const int> sampled, const TokenLayout& layout,
                         std::optional<int> maxInitialTimestampIndex) {
    const int begin = layout.timestampBegin;
    const int size = static_cast<int>(logits.size());
    suppressRange(logits, layout.noTimestamps, layout.noTimestamps + 1);

    const size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= begin;
    // A missing second-last token counts as a timestamp, so the window's opening timestamp is
    // followed by text. After [timestamp, text, timestamp] the flag is false and ids below
    // endOfText are blocked instead.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= begin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            suppressRange(logits, begin, size);
        } else {
            suppressRange(logits, 0, layout.endOfText);
        }
    }

    int lastTimestamp = -1;
    for (int token : sampled) {
        if (token >= begin) lastTimestamp = token;
    }
    if (lastTimestamp >= 0) {
        // A lone closing timestamp may repeat as the next opening one; otherwise strictly later.
        const int earliest = (lastWasTimestamp && !penultimateWasTimestamp) ? lastTimestamp : lastTimestamp + 1;
        suppressRange(logits, begin, earliest);
    }

    if (n == 0) {
        suppressRange(logits, 0, begin);
        if (maxInitialTimestampIndex) suppressRange(logits, begin + *maxInitialTimestampIndex + 1, size);
    }

    // Compared in log-probabilities; the softmax normaliser is the same on both sides.
    const std::span<const float> all(logits);
    // Measured after the masks above, so that only timestamps still allowed add to the mass.
    const float timestampMass = logSumExp(all.subspan(static_cast<size_t>(std::min(begin, size))));
    float maxText = kMinusInfinity;
    for (int i = 0; i < std::min(begin, size); ++i) maxText = std::max(maxText, logits[static_cast<size_t>(i)]);
    if (timestampMass > maxText) suppressRange(logits, 0, begin);
}

std::vector<float> logSoftmax(std::span<const float> logits) {
    const float normaliser = logSumExp(logits);
    std::vector<float> out(logits.size());
    for (size_t i = 0; i < logits.size(); ++i) {
        out[i] = logits[i] == kMinusInfinity ? kMinusInfinity : logits[i] - normaliser;
    }
    return out;
}

int selectToken(std::span<const float> logits, float temperature, int topK, std::mt19937_64& random) {
    if (temperature <= 0.0f) {
        return static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const size_t keep = topK > 0 ? std::min(static_cast<size_t>(topK), order.size()) : order.size();
    auto byLogit = [&](int a, int b) {
        const float la = logits[static_cast<size_t>(a)];
        const float lb = logits[static_cast<size_t>(b)];
        // The id tie-break makes the order total, so the same seed picks the same token however
        // partial_sort treats equal logits.
        return la > lb || (la == lb && a < b);
    };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), byLogit);
    order.resize(keep);
    const float top = logits[static_cast<size_t>(order.front())];
    std::vector<double> weights(keep);
    double total = 0.0;
    for (size_t i = 0; i < keep; ++i) {
        const float l = logits[static_cast<size_t>(order[i])];
        // Scaling by the top logit leaves the ratios unchanged and keeps each weight at or below
        // 1.
        weights[i] = l == kMinusInfinity ? 0.0 : std::exp(static_cast<double>(l - top) / temperature);
        total += weights[i];
    }
    // Walk the weights until the target falls inside one: with weights 1 and 0.5 and a draw of
    // 0.8, the target 1.2 passes the first and lands, at 0.2, in the second.
    double target = uniform(random) * total;
    for (size_t i = 0; i < keep; ++i) {
        if (target < weights[i]) return order[i];
        target -= weights[i];
    }
    // Reached when rounding leaves the target at or past the last weight.
    return order.front();
}

float compressionRatio(std::string_view text) {
    if (text.empty()) return 0.0f;
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> buffer(size);
    if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0) {
        return 0.0f;
    }
    return static_cast<float>(text.size()) / static_cast<float>(size);
}

bool needsFallback(const WindowQuality& quality, const DecodingOptions& options) {
    // Silence is settled first, as its low log-probability could otherwise force a retry.
    if (isSilence(quality, options)) return false;
    if (options.compressionRatioThreshold && quality.compressionRatio > *options.compressionRatioThreshold) return true;
    if (options.logProbThreshold && quality.averageLogProb < *options.logProbThreshold) return true;
    if (options.firstTokenLogProbThreshold && quality.firstTokenLogProb < *options.firstTokenLogProbThreshold) return true;
    return false;
}

bool isSilence(const WindowQuality& quality, const DecodingOptions& options) {
    if (!options.noSpeechThreshold || quality.noSpeechProb <= *options.noSpeechThreshold) return false;
    // A confident decode overrules the no-speech probability; with no log-probability threshold,
    // that probability decides alone.
    return !options.logProbThreshold || quality.averageLogProb < *options.logProbThreshold;
}

std::vector<float> fallbackTemperatures(const DecodingOptions& options) {
    std::vector<float> temperatures{options.temperature};
    if (options.temperatureIncrementOnFallback <= 0.0f) return temperatures;
    // The defaults give 0, 0.2, 0.4, 0.6, 0.8 and 1.0; each is computed from the start, so
    // rounding does not add up.
    for (int i = 1; i <= options.temperatureFallbackCount; ++i) {
        temperatures.push_back(options.temperature + static_cast<float>(i) * options.temperatureIncrementOnFallback);
    }
    return temperatures;
}

WindowSplit splitWindow(std::span<const int> tokens, int timestampBegin, int windowFrames) {
    WindowSplit split{{}, windowFrames};
    const size_t n = tokens.size();
    if (n == 0) return split;
    auto isTimestamp = [&](size_t i) { return tokens[i] >= timestampBegin; };
    auto index = [&](size_t i) { return tokens[i] - timestampBegin; };

    std::vector<size_t> cuts;
    for (size_t i = 1; i < n; ++i) {
        // Two adjacent timestamps close one segment and open the next, so the cut falls between
        // them.
        if (isTimestamp(i - 1) && isTimestamp(i)) cuts.push_back(i);
    }
    const bool singleTimestampEnding = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);

    if (cuts.empty()) {
        // A timestamp step is two mel frames, so a 3000-frame window ends at index 1500 unless its
        // last timestamp is above zero.
        int endIndex = windowFrames / 2;
        for (size_t i = n; i-- > 0;) {
            if (isTimestamp(i)) {
                if (index(i) > 0) endIndex = index(i);
                break;
            }
        }
        const int startIndex = isTimestamp(0) ? index(0) : 0;
        split.slices.push_back({0, n, startIndex, std::max(endIndex, startIndex)});
        return split;
    }

    // A lone final timestamp closes the last segment, and the window then advances by its full
    // length.
    if (singleTimestampEnding) cuts.push_back(n);
    size_t last = 0;
    int previousEnd = 0;
    for (size_t cut : cuts) {
        const int startIndex = isTimestamp(last) ? index(last) : previousEnd;
        const int endIndex = isTimestamp(cut - 1) ? index(cut - 1) : startIndex;
        split.slices.push_back({last, cut, startIndex, endIndex});
        previousEnd = endIndex;
        last = cut;
    }
    if (!singleTimestampEnding) {
        // Tokens after the last pair get no slice, and the window moves only to that pair's first
        // timestamp: for timestamps 0, 50, 50 and then unfinished text, the one slice covers 0 to
        // 50 and the advance is 100 frames.
        const int advance = index(last - 1) * 2;
        if (advance > 0) split.advanceFrames = std::min(advance, windowFrames);
    }
    return split;
}

}  // namespace quorix::whisper
