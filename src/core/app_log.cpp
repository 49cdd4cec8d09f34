/*
 * Creates the logging categories on first use and decides whether user values appear in log lines.
 * One atomic flag holds that decision: the first query takes it from the environment, unless the
 * setter ran earlier, and later changes to the environment go unnoticed. privateValue() asks the
 * flag on each call, so switching it affects the texts built afterwards.
 */
#include "core/app_log.h"

#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quorix::AppLog {

namespace {

std::atomic<int>& privateFlag() {
    // -1: not decided yet (read the environment on first use), 0 off, 1 on.
    static std::atomic<int> flag{-1};
    return flag;
}

}  // namespace

// Function-local statics give thread-safe lazy creation of each category.
#define QUORIX_LOG_CATEGORY(function, name)                               \
    const QLoggingCategory& function() {                                  \
        static const QLoggingCategory category("com.quorix.app." name);   \
        return category;                                                  \
    }

// The adjacent literals are joined, so this line defines auth() with the category
// "com.quorix.app.auth".
QUORIX_LOG_CATEGORY(auth, "auth")
QUORIX_LOG_CATEGORY(meeting, "meeting")
QUORIX_LOG_CATEGORY(audio, "audio")
QUORIX_LOG_CATEGORY(speaker, "speaker")
QUORIX_LOG_CATEGORY(calendar, "calendar")
QUORIX_LOG_CATEGORY(summary, "summary")
QUORIX_LOG_CATEGORY(integration, "integration")
QUORIX_LOG_CATEGORY(privacy, "privacy")
QUORIX_LOG_CATEGORY(knowledge, "knowledge")
QUORIX_LOG_CATEGORY(transcription, "transcription")
QUORIX_LOG_CATEGORY(vad, "vad")
QUORIX_LOG_CATEGORY(diarization, "diarization")
QUORIX_LOG_CATEGORY(cleanup, "cleanup")
QUORIX_LOG_CATEGORY(playback, "playback")
QUORIX_LOG_CATEGORY(metrics, "metrics")
QUORIX_LOG_CATEGORY(contacts, "contacts")
QUORIX_LOG_CATEGORY(app, "app")
QUORIX_LOG_CATEGORY(nylas, "nylas")
QUORIX_LOG_CATEGORY(context, "context")
QUORIX_LOG_CATEGORY(chat, "chat")
QUORIX_LOG_CATEGORY(exporting, "export")
QUORIX_LOG_CATEGORY(crashReport, "crashreport")

#undef QUORIX_LOG_CATEGORY

const QStringList& categoryNames() {
    // Kept by hand beside the macro uses above: a new category has to be added here too, under its
    // logged name ("export"), not its function name (exporting).
    static const QStringList names{
        "auth",   "meeting",       "audio", "speaker",     "calendar", "summary",  "integration",
        "privacy", "knowledge",    "transcription", "vad", "diarization", "cleanup", "playback",
        "metrics", "contacts",     "app",   "nylas",       "context",  "chat",     "export"};
    return names;
}

bool privateLoggingEnabled() {
    // Relaxed order is enough, because the flag guards no other data.
    int value = privateFlag().load(std::memory_order_relaxed);
    if (value < 0) {
        const char* env = std::getenv("QUORIX_PRIVATE_LOGGING");
        // Only the exact text "1" turns it on; "true" or an unset variable gives 0.
        value = (env != nullptr && std::strcmp(env, "1") == 0) ? 1 : 0;
        privateFlag().store(value, std::memory_order_relaxed);
    }
    return value == 1;
}

void setPrivateLoggingEnabled(bool enabled) {
    privateFlag().store(enabled ? 1 : 0, std::memory_order_relaxed);
}

QString privateValue(const QString& value) {
    return privateLoggingEnabled() ? value : QStringLiteral("<private>");
}

}  // namespace quorix::AppLog
