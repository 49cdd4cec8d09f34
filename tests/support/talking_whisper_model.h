#pragma once

#include <string>
#include <vector>

namespace quorix::test {

// A generated Whisper model that, whatever the audio, decodes
//   <|0.00|> budget plan review team schedule <|30.00|> <end of text>
// so every chunk gives exactly one statement that spans the whole chunk.
struct TalkingModel {
    std::vector<char> bytes;  // the model file
    std::string text;         // what every chunk decodes to
};

// The model on the vocabulary and mel filters of the shared header at `vocabularyHeader`.
// Throws std::runtime_error when the header cannot be read or a word is not one token.
TalkingModel makeTalkingModel(const std::string& vocabularyHeader);

}  // namespace quorix::test
