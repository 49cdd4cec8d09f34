/*
 * Maps each configured Whisper model to its display name and, through the engine's catalog, to its
 * file name.
 */
#include "speech/whisper_model_names.h"

#include "engine/whisper/model_catalog.h"

namespace quorix {

QString whisperModelDisplayName(AppConfig::WhisperModel model) {
    switch (model) {
    case AppConfig::WhisperModel::small: return QStringLiteral("Small");
    case AppConfig::WhisperModel::medium: return QStringLiteral("Medium");
    case AppConfig::WhisperModel::largeV3Turbo: return QStringLiteral("Large v3 Turbo");
    case AppConfig::WhisperModel::largeV3: return QStringLiteral("Large v3");
    }
    // Reached only by a value outside the four cases; without a default label, compilers can warn
    // about an enumerator left out.
    return QStringLiteral("Large v3");
}

QString whisperModelFileName(AppConfig::WhisperModel model) {
    // A model the catalog does not know gives an empty string.
    return QString::fromStdString(whisper::modelFileNameFor(AppConfig::rawValue(model).toStdString()).value_or(std::string()));
}

}  // namespace quorix
