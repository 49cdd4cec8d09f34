#pragma once

#include <string>

namespace quorix::whisper {

// Why a model could not be loaded or a transcription could not finish. The message names what
// was wrong in plain English, e.g. "tensor 'decoder.ln.weight' has shape [384] but [512] was expected".
struct WhisperError {
    enum class Code {
        fileUnreadable,
        badMagic,
        badHyperParameters,
        badMelFilters,
        badVocabulary,
        badTensor,
        missingTensor,
        truncated,
        invalidInput,
        cancelled,
    };

    Code code;
    std::string message;
};

}  // namespace quorix::whisper
