#pragma once

#include "engine/whisper/decoding_options.h"

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace quorix::whisper {

// The special ids the rules need.
struct TokenLayout {
    int endOfText;
    int noTimestamps;
    int timestampBegin;
    int vocabularySize;
};

// Sets the given ids to -infinity.
void suppressTokens(std::span<float> logits, std::span<const int> tokens);

// At the first sampled position, forbids the blank tokens and the end of text.
void suppressBlank(std::span<float> logits, std::span<const int> blankTokens, int endOfText);

// Timestamp rules over the tokens sampled so far in this window:
// - never the no-timestamps token;
// - timestamps come in pairs: after a lone timestamp the next is a timestamp or the end of text,
//   after a pair it is text;
// - timestamps never go back (after text, never earlier than the last one);
// - the first token is a timestamp, no later than maxInitialTimestampIndex (steps of 0.02 s);
// - when the timestamps together are more likely than the likeliest text token, a timestamp.
void applyTimestampRules(std::span<float> logits, std::span<const int> sampled, const TokenLayout& layout,
                         std::optional<int> maxInitialTimestampIndex);

// log of the sum of exp(values) (-infinity when all are).
float logSumExp(std::span<const float> values);

// log-softmax of logits (entries at -infinity stay there).
std::vector<float> logSoftmax(std::span<const float> logits);

// Greedy (temperature 0) or seeded sampling from softmax(logits / temperature) among the topK
// likeliest tokens (topK 0: all). Ties break towards the lower id.
int selectToken(std::span<const float> logits, float temperature, int topK, std::mt19937_64& random);

// Bytes of the text divided by the bytes of its zlib compression (0 for empty text).
float compressionRatio(std::string_view text);

// Quality of one decoded window.
struct WindowQuality {
    float averageLogProb = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProb = 0.0f;
    float firstTokenLogProb = 0.0f;
};

// True when the window should be decoded again at the next temperature.
bool needsFallback(const WindowQuality& quality, const DecodingOptions& options);
// True when the window is taken as silence and yields no segment.
bool isSilence(const WindowQuality& quality, const DecodingOptions& options);

// The temperatures tried in order: the first, then one more per fallback.
std::vector<float> fallbackTemperatures(const DecodingOptions& options);

// How a window's sampled tokens (without the end of text) become segments, and how far the
// window moves on (in mel frames of 10 ms). Times are timestamp indices (steps of 0.02 s).
struct TokenSlice {
    size_t begin;
    size_t end;
    int startIndex;
    int endIndex;
};
struct WindowSplit {
    std::vector<TokenSlice> slices;
    int advanceFrames;
};
WindowSplit splitWindow(std::span<const int> tokens, int timestampBegin, int windowFrames);

}  // namespace quorix::whisper
