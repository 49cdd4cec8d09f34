#pragma once

#include "speech/vad_service.h"

#include <QObject>
#include <QString>

#include <functional>

namespace quorix {

// The voice-activity model's file name in the user's model folder, and on the download server.
inline constexpr const char* kVoiceDetectorModelFile = "silero-vad-v6.2.0.ggml.bin";
inline constexpr const char* kVoiceDetectorRemoteFile = "ggml-silero-v6.2.0.bin";

// The folder the speech models live in: "Models" in the user's data folder.
QString speechModelsDirectory();

// Loads the trained detector from speechModelsDirectory(), downloading it there first when it is
// missing. The file is read and checked on a worker thread; `done` runs on `context`'s thread.
void loadVoiceDetectorFromDataFolder(QObject* context, std::function<void(VoiceDetectorLoad)> done);

}  // namespace quorix
