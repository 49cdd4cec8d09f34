#pragma once

#include <QString>

namespace quorix {

// A settings key together with the type of the value stored under it and what it reads as while
// it is absent or holds a value of another kind (AppSettings::read). Nothing is registered with
// the store, so this is the one place a key's default is written.
template <typename T>
struct SettingKey {
    QString name;
    T defaultValue{};
};

// Every settings key of the application, in one place. Values live in QSettings under these plain
// names (see AppSettings). Secrets never go here: they belong in the keychain (KeychainHelper).
namespace SettingsKeys {

// Raw value of the chosen Whisper model ("openai_whisper-large-v3", ...).
inline const SettingKey<QString> whisperModel{QStringLiteral("whisperModel"), QStringLiteral("openai_whisper-large-v3")};

// Identifier of the summarisation provider ("claude", "openai", "gemini", "grok"); it is read after
// the keychain item "llm_provider".
inline const SettingKey<QString> llmProvider{QStringLiteral("llmProvider"), QStringLiteral("claude")};

// The model chosen for one provider: "llmModel." followed by the provider identifier.
SettingKey<QString> llmModel(const QString& provider);

// Base address of one provider's API, "llmBaseURL." followed by the provider identifier (a gateway
// or a loopback test server); absent or empty uses the provider's own host.
SettingKey<QString> llmBaseURL(const QString& provider);

// Base address of one work tool's API, "integrationBaseURL." followed by the platform's raw value
// ("slack", "notion", "linear"); absent or empty uses the tool's own host.
SettingKey<QString> integrationBaseURL(const QString& platform);

// Base address the speech models are downloaded from (the model's file name is appended).
inline const SettingKey<QString> whisperModelBaseURL{
    QStringLiteral("whisperModelBaseURL"), QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/")};

// Base address of the voice-activity model.
inline const SettingKey<QString> vadModelBaseURL{
    QStringLiteral("vadModelBaseURL"), QStringLiteral("https://huggingface.co/ggml-org/whisper-vad/resolve/main/")};

// Export every summarised meeting's transcript as Markdown.
inline const SettingKey<bool> saveTranscriptsToDisk{QStringLiteral("saveTranscriptsToDisk")};

// Absolute path of the transcript export folder.
inline const SettingKey<QString> transcriptsDiskPath{QStringLiteral("transcriptsDiskPath")};

// The local hour (0-23) of the daily audio maintenance pass (midnight by default).
inline const SettingKey<int> audioDeleteTime{QStringLiteral("audioDeleteTime")};

// True when the windows that show transcripts or play audio ask for the login password first.
inline const SettingKey<bool> appLockEnabled{QStringLiteral("com.quorix.app.appLock.enabled")};

// True once launch at login has been tried on its own, whatever the outcome (never removed).
inline const SettingKey<bool> launchAtLoginDidAutoEnroll{
    QStringLiteral("com.quorix.app.launchAtLogin.didAutoEnroll")};

// The https address of the update feed (a deployment setting, none built in): a JSON document
// naming the newest version and its release notes.
inline const SettingKey<QString> updateFeedURL{QStringLiteral("SUFeedURL")};

// When the update feed was last read successfully (ISO 8601, UTC).
inline const SettingKey<QString> updateLastCheckTime{QStringLiteral("SULastCheckTime")};

// The crash reporter's install identifier (an upper-case UUID), created on first need.
inline const SettingKey<QString> crashReportInstallID{
    QStringLiteral("com.quorix.app.crashreport.installID")};

// The crash-report collector's address (a deployment setting). Missing, empty or the placeholder
// "REPLACE_WITH_CRASH_REPORT_DSN" keeps crash reporting off; none is built into the program.
inline const SettingKey<QString> crashReportEndpoint{QStringLiteral("CrashReportDSN")};

// True once the one-time reset of the stored voice prints has been saved (absent reads false).
inline const SettingKey<bool> voiceProfileMigrationCompleted{
    QStringLiteral("voiceProfileMigration.v1.0.22.completed")};

// The embedding space the store's voice prints were made in (the diarization engine's
// kVoiceSpaceVersion when they were last made). Absent: made by a build from before it was kept.
inline const SettingKey<int> voicePrintSpaceVersion{QStringLiteral("voicePrintSpaceVersion")};

// The hosted backend's base address (a deployment setting, "https://<project>.supabase.co"). Missing,
// empty, not an https address (http only to a loopback host) or holding the placeholder
// "YOUR_PROJECT" means no account service: the app runs in local mode.
inline const SettingKey<QString> supabaseURL{QStringLiteral("SupabaseURL")};

// The hosted backend's anonymous client key, sent as "apikey" with every auth call.
inline const SettingKey<QString> supabaseAnonKey{QStringLiteral("SupabaseAnonKey")};

// The address of an older single calendar connection; folded into the calendar accounts once and
// then removed.
inline const SettingKey<QString> nylasConnectedEmail{QStringLiteral("nylasConnectedEmail")};

// True once the user has finished the sign-in flow.
inline const SettingKey<bool> hasCompletedOnboarding{QStringLiteral("hasCompletedOnboarding")};

// Recording is paused by the user's own hand (true exactly while paused for that reason); a launch
// applies it before capture starts.
inline const SettingKey<bool> privacyManuallyPaused{QStringLiteral("quorix.privacy.manuallyPaused")};

// Work hours: recording pauses outside [start, end) local hours while enabled (off by default).
inline const SettingKey<bool> workHoursEnabled{QStringLiteral("workHoursEnabled")};
inline const SettingKey<int> workHoursStart{QStringLiteral("workHoursStart"), 8};
inline const SettingKey<int> workHoursEnd{QStringLiteral("workHoursEnd"), 18};

// Seconds recorded today and the local midnight (ISO 8601 date-time) of the day they count.
inline const SettingKey<double> hoursAccumulatedSecondsToday{
    QStringLiteral("quorix.privacy.hoursAccumulatedSecondsToday")};
inline const SettingKey<QString> hoursAccumulatorDayStart{QStringLiteral("quorix.privacy.hoursAccumulatorDayStart")};

// Contacts: true once the user allowed reading the contacts folder (a refusal is not stored, so
// the question can be asked again), and that folder (absent: ~/.local/share/contacts).
inline const SettingKey<bool> contactsAccessGranted{QStringLiteral("contactsAccessGranted")};
inline const SettingKey<QString> contactsFolder{QStringLiteral("contactsFolder")};

}  // namespace SettingsKeys
}  // namespace quorix
