#pragma once

#include "speech/speech_engine.h"

#include <QStringList>

#include <optional>

namespace quorix {

// The decoding options for one chunk: the user's vocabulary as a prompt (a space, then the terms
// joined with ", "), encoded with the engine's tokenizer and stripped of special tokens, with the
// fixed decoding values. Nothing (the engine's defaults) when there is no term, no tokenizer or no
// token left.
std::optional<SpeechDecodingOptions> makeDecodingOptions(const SpeechEngine& engine,
                                                         const QStringList& vocabulary);

}  // namespace quorix
