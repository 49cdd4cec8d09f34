#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// The stored settings the settings pages bind to, each read with its default (nothing registers
// defaults, so a missing key reads as the default here) and written at once through AppSettings,
// which tells AppSettings::changed() listeners. Also the language-model providers the pages know.
namespace SettingsStore {

// "llmProvider", default "claude".
QString llmProvider();
void setLLMProvider(const QString& provider);
// "workHoursEnabled" (false), "workHoursStart" (8), "workHoursEnd" (18).
bool workHoursEnabled();
void setWorkHoursEnabled(bool enabled);
int workHoursStart();
void setWorkHoursStart(int hour);
int workHoursEnd();
void setWorkHoursEnd(int hour);
// "saveTranscriptsToDisk" (false), "transcriptsDiskPath" ("").
bool saveTranscriptsToDisk();
void setSaveTranscriptsToDisk(bool enabled);
QString transcriptsDiskPath();
void setTranscriptsDiskPath(const QString& path);
// "whisperModel" as stored, default "openai_whisper-large-v3" (an unknown value reads as itself).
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
