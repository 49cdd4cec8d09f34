#pragma once

#include "core/app_config.h"

#include <QString>

namespace quorix {

// The name shown to the user for a Whisper model: "Small", "Medium", "Large v3 Turbo", "Large v3".
QString whisperModelDisplayName(AppConfig::WhisperModel model);

// The model's file in the models folder: "ggml-small.bin".
QString whisperModelFileName(AppConfig::WhisperModel model);

}  // namespace quorix
