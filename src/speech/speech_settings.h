#pragma once

#include "core/settings_keys.h"

namespace quorix::SpeechSettings {

// Base address the speech models are downloaded from (the model's file name is appended).
inline const SettingKey<QString> whisperModelBaseURL{QStringLiteral("whisperModelBaseURL")};
// Base address of the voice-activity model.
inline const SettingKey<QString> vadModelBaseURL{QStringLiteral("vadModelBaseURL")};
// Export every summarised meeting's transcript as Markdown.
inline const SettingKey<bool> saveTranscriptsToDisk{QStringLiteral("saveTranscriptsToDisk")};
// Absolute path of the export folder.
inline const SettingKey<QString> transcriptsDiskPath{QStringLiteral("transcriptsDiskPath")};

}  // namespace quorix::SpeechSettings
