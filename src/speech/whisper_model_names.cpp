#include "speech/whisper_model_names.h"

namespace quorix {

QString whisperModelDisplayName(AppConfig::WhisperModel model) {
    switch (model) {
    case AppConfig::WhisperModel::small: return QStringLiteral("Small");
    case AppConfig::WhisperModel::medium: return QStringLiteral("Medium");
    case AppConfig::WhisperModel::largeV3Turbo: return QStringLiteral("Large v3 Turbo");
    case AppConfig::WhisperModel::largeV3: return QStringLiteral("Large v3");
    }
    return QStringLiteral("Large v3");
}

}  // namespace quorix
