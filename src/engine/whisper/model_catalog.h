#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorix::whisper {

// The model identifiers the app offers, mapped to the file names of the ggml Whisper model files
// (the names they carry on the download server and in the user's model folder).
// Returns nothing for an identifier the app does not know.
std::optional<std::string> modelFileNameFor(std::string_view modelId);

}  // namespace quorix::whisper
