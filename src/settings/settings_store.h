#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// The stored settings more than one settings page binds to, each read as stored or as its key's
// default (SettingsKeys) and written at once through AppSettings, which tells AppSettings::changed()
// listeners. Also the language-model providers the pages know.
namespace SettingsStore {

// "llmProvider".
QString llmProvider();
void setLLMProvider(const QString& provider);
// "whisperModel" as stored (an unknown value reads as itself).
QString whisperModelRaw();
void setWhisperModelRaw(const QString& raw);

// "claude", "openai", "gemini", "grok", in the order of the provider picker.
const QStringList& providerIDs();
// The provider whose card stands for an id: the id itself for the first three, Grok for any other.
QString cardProvider(const QString& provider);
// "Claude", "OpenAI", "Gemini", "Grok".
QString providerLabel(const QString& provider);
// The provider's first model (the model fields' value before the stored models are read).
QString initialModel(const QString& provider);

}  // namespace SettingsStore
}  // namespace quorix
