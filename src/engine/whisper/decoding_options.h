#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorix::whisper {

// How a transcription decodes. Start from defaults() and change what you need.
struct DecodingOptions {
    enum class Task { transcribe, translate };

    Task task = Task::transcribe;
    // Language code such as "en" or "de". Empty: detect it from the first window when
    // detectLanguage is set, otherwise English. English-only models ignore both.
    std::string language;
    bool detectLanguage = true;

    // Temperature of the first attempt; each fallback adds the increment, at most fallbackCount times.
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    // Tokens sampled per 30-second window at most.
    int sampleLength = 224;
    // At temperatures above 0, sample among the topK most likely tokens (0: among all).
    int topK = 5;
    uint64_t seed = 0;

    // Timestamps on (segments are cut at timestamp pairs) unless this is set.
    bool withoutTimestamps = false;
    // Latest time the first timestamp of a window may have; nothing: no limit.
    std::optional<float> maxInitialTimestamp = 1.0f;
    // Segment texts carry their timestamp tokens ("<|0.00|> Hello.<|1.20|>") unless this is set.
    // The result's text never does.
    bool skipSpecialTokens = true;

    // Text tokens that condition every window (e.g. vocabulary), before the previous windows' text.
    std::vector<int> promptTokens;
    // Text tokens each window's output is forced to begin with.
    std::vector<int> prefixTokens;
    // Condition each window on the text of the earlier ones (reset after a hot fallback).
    bool conditionOnPreviousText = true;

    // At the first sampled position forbid a blank and the end of text.
    bool suppressBlank = true;
    // Further token ids never to sample.
    std::vector<int> suppressTokens;

    // A window is decoded again at a higher temperature when its text compresses better than this
    // (repetition), when its average token log-probability or the log-probability of its first
    // token is below these, unless its no-speech probability is above noSpeechThreshold.
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    // A window whose no-speech probability is above this and whose average log-probability is
    // below logProbThreshold is silence: it yields no segment.
    std::optional<float> noSpeechThreshold = 0.6f;

    static DecodingOptions defaults() { return DecodingOptions{}; }
};

}  // namespace quorix::whisper
