#pragma once

#include "engine/whisper/decoding_options.h"
#include "engine/whisper/whisper_error.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/whisper_tokenizer.h"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorix::whisper {

struct ContextParams {
    // Compute threads; 0 takes every core of the machine.
    int threads = 0;

    static ContextParams defaults() { return ContextParams{}; }
};

struct TranscriptionSegment {
    float start = 0.0f;  // seconds from the first sample
    float end = 0.0f;
    std::string text;
    std::vector<int> tokens;  // the segment's sampled tokens, timestamps included
    float avgLogProb = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProb = 0.0f;
    float temperature = 0.0f;
};

struct TranscriptionResult {
    std::string text;
    std::string language;
    std::vector<TranscriptionSegment> segments;
};

// Optional hooks of a running transcription. shouldCancel is asked between decoding steps; once
// it answers true the transcription ends with WhisperError::Code::cancelled. progress gets the
// fraction of the audio done after each window. Both receive userData.
struct TranscriptionCallbacks {
    bool (*shouldCancel)(void* userData) = nullptr;
    void (*progress)(float fraction, void* userData) = nullptr;
    void* userData = nullptr;
};

// Everything one transcription needs besides the model: threads, encoder and decoder state.
// A context runs one transcription at a time; use one context per thread.
class WhisperContext {
public:
    WhisperContext(std::shared_ptr<const WhisperModel> model, ContextParams params);
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    const WhisperTokenizer& tokenizer() const;
    int threadCount() const;

    // Transcribes 16 kHz mono samples of any length, 30-second window after window; each window
    // starts where the last complete segment of the previous one ended.
    [[nodiscard]] std::expected<TranscriptionResult, WhisperError> transcribe(std::span<const float> samples,
                                                                const DecodingOptions& options,
                                                                const TranscriptionCallbacks& callbacks = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorix::whisper
