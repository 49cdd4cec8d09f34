#include "settings/settings_store.h"

#include "core/app_config.h"
#include "core/app_settings.h"

namespace quorix::SettingsStore {

QString llmProvider() { return AppSettings::value(SettingsKeys::llmProvider).value_or(QStringLiteral("claude")); }
void setLLMProvider(const QString& provider) { AppSettings::setValue(SettingsKeys::llmProvider, provider); }

bool workHoursEnabled() { return AppSettings::value(SettingsKeys::workHoursEnabled).value_or(false); }
void setWorkHoursEnabled(bool enabled) { AppSettings::setValue(SettingsKeys::workHoursEnabled, enabled); }
int workHoursStart() { return AppSettings::value(SettingsKeys::workHoursStart).value_or(8); }
void setWorkHoursStart(int hour) { AppSettings::setValue(SettingsKeys::workHoursStart, hour); }
int workHoursEnd() { return AppSettings::value(SettingsKeys::workHoursEnd).value_or(18); }
void setWorkHoursEnd(int hour) { AppSettings::setValue(SettingsKeys::workHoursEnd, hour); }

bool saveTranscriptsToDisk() { return AppSettings::value(SettingsKeys::saveTranscriptsToDisk).value_or(false); }
void setSaveTranscriptsToDisk(bool enabled) { AppSettings::setValue(SettingsKeys::saveTranscriptsToDisk, enabled); }
QString transcriptsDiskPath() { return AppSettings::value(SettingsKeys::transcriptsDiskPath).value_or(QString()); }
void setTranscriptsDiskPath(const QString& path) { AppSettings::setValue(SettingsKeys::transcriptsDiskPath, path); }

QString whisperModelRaw() {
    return AppSettings::value(SettingsKeys::whisperModel)
        .value_or(AppConfig::rawValue(AppConfig::defaultWhisperModel));
}
void setWhisperModelRaw(const QString& raw) { AppSettings::setValue(SettingsKeys::whisperModel, raw); }

const QStringList& providerIDs() {
    static const QStringList ids = {QStringLiteral("claude"), QStringLiteral("openai"), QStringLiteral("gemini"),
                                    QStringLiteral("grok")};
    return ids;
}

QString cardProvider(const QString& provider) {
    if (provider == QLatin1String("claude") || provider == QLatin1String("openai") ||
        provider == QLatin1String("gemini")) {
        return provider;
    }
    return QStringLiteral("grok");
}

QString providerLabel(const QString& provider) {
    const QString id = cardProvider(provider);
    if (id == QLatin1String("claude")) return QStringLiteral("Claude");
    if (id == QLatin1String("openai")) return QStringLiteral("OpenAI");
    if (id == QLatin1String("gemini")) return QStringLiteral("Gemini");
    return QStringLiteral("Grok");
}

QString initialModel(const QString& provider) { return AppConfig::defaultModel(cardProvider(provider)); }

}  // namespace quorix::SettingsStore
