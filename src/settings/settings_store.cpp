/*
 * Gives the pages typed access to two stored settings and to the fixed set of providers. Stored
 * ids are read and written unchecked; it is the label and model lookups that map an unknown id to
 * Grok through cardProvider().
 */
#include "settings/settings_store.h"

#include "core/app_config.h"
#include "core/app_settings.h"

namespace quorix::SettingsStore {

QString llmProvider() { return AppSettings::read(SettingsKeys::llmProvider); }
void setLLMProvider(const QString& provider) { AppSettings::setValue(SettingsKeys::llmProvider, provider); }

QString whisperModelRaw() { return AppSettings::read(SettingsKeys::whisperModel); }
void setWhisperModelRaw(const QString& raw) { AppSettings::setValue(SettingsKeys::whisperModel, raw); }

const QStringList& providerIDs() {
    // Built once and kept for the program's life, so the returned reference stays valid.
    static const QStringList ids = {QStringLiteral("claude"), QStringLiteral("openai"), QStringLiteral("gemini"),
                                    QStringLiteral("grok")};
    return ids;
}

// Matching is exact and case-sensitive: "Claude" or an empty id gives "grok". A provider added to
// providerIDs() needs a branch here too, or it shares Grok's card.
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
