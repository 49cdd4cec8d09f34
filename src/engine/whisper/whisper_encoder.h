#pragma once

#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_model.h"
#include "engine/whisper/workspace.h"

#include <memory>
#include <vector>

namespace quorix::whisper {

// The audio encoder: two convolutions with GELU (the second halves the frame rate), sinusoidal
// positions from the model, pre-norm attention blocks and a final layer norm.
class WhisperEncoder {
public:
    static constexpr int kFrames = 3000;

    // With working memory of its own.
    WhisperEncoder(const WhisperModel& model, ThreadPool& pool);
    // With working memory shared with a decoder (see Workspace): encoding overwrites that
    // decoder's caches, so the decoder is given the new window before it decodes again.
    WhisperEncoder(const WhisperModel& model, ThreadPool& pool, Workspace& workspace);

    // mel: [nMels][3000] row-major; returns [1500][nAudioState].
    const std::vector<float>& encode(const float* mel);

private:
    const WhisperModel& model_;
    ThreadPool& pool_;
    std::unique_ptr<Workspace> own_;
    Workspace& workspace_;
    std::vector<float> output_;
};

}  // namespace quorix::whisper
