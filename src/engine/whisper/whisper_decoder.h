#pragma once

#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_model.h"

#include <span>
#include <vector>

namespace quorix::whisper {

// The text decoder with its caches: the keys and values of the encoder output for the current
// window (cross-attention) and of every token decoded so far (causal self-attention).
class WhisperDecoder {
public:
    WhisperDecoder(const WhisperModel& model, ThreadPool& pool);

    // Takes the encoder output [1500][n] of a new window and clears the token cache.
    void setAudio(const std::vector<float>& encoded);
    // Forgets the decoded tokens, keeping the window's audio.
    void reset() { length_ = 0; }
    int length() const { return length_; }
    int capacity() const { return model_.hparams().nTextCtx; }

    // Appends tokens at the next positions (length() + tokens.size() must not exceed capacity())
    // and writes the logits of the given rows of `tokens` to logits[rows.size()][nVocab].
    void forward(std::span<const int> tokens, std::span<const int> rows, std::vector<float>& logits);

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    int length_ = 0;
    std::vector<std::vector<float>> selfKeys_, selfValues_, crossKeys_, crossValues_;
    std::vector<float> x_, normed_, q_, k_, v_, attended_, projected_, mlp_, picked_;
};

}  // namespace quorix::whisper
