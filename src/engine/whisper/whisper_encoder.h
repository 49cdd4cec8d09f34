#pragma once

#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_model.h"

#include <vector>

namespace quorix::whisper {

// The audio encoder: two convolutions with GELU (the second halves the frame rate), sinusoidal
// positions from the model, pre-norm attention blocks and a final layer norm.
class WhisperEncoder {
public:
    static constexpr int kFrames = 3000;

    WhisperEncoder(const WhisperModel& model, ThreadPool& pool);

    // mel: [nMels][3000] row-major; returns [1500][nAudioState].
    const std::vector<float>& encode(const float* mel);

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    std::vector<float> columns_, hidden_, x_, normed_, q_, k_, v_, attended_, mlp_, output_;
};

}  // namespace quorix::whisper
