#pragma once

#include <QLoggingCategory>
#include <QString>

namespace quorix {

// The application's log categories, each a QLoggingCategory named "com.quorix.app.<category>".
// Every accessor returns the same category object for the life of the process.
//
// Values that belong to the user (meeting titles, speaker names, statement text, e-mail
// addresses, exported file paths) are wrapped in AppLog::privateValue(): they print as
// "<private>" unless private logging is turned on (QUORIX_PRIVATE_LOGGING=1 or
// AppLog::setPrivateLoggingEnabled(true)). Identifiers, counts and error texts are logged plainly.
namespace AppLog {

const QLoggingCategory& auth();
const QLoggingCategory& meeting();
const QLoggingCategory& audio();
const QLoggingCategory& speaker();
const QLoggingCategory& calendar();
const QLoggingCategory& summary();
const QLoggingCategory& integration();
const QLoggingCategory& privacy();
const QLoggingCategory& knowledge();
const QLoggingCategory& transcription();
const QLoggingCategory& vad();
const QLoggingCategory& diarization();
const QLoggingCategory& cleanup();
const QLoggingCategory& playback();
const QLoggingCategory& metrics();
const QLoggingCategory& contacts();
const QLoggingCategory& app();
const QLoggingCategory& nylas();
const QLoggingCategory& context();
const QLoggingCategory& chat();
const QLoggingCategory& exporting();  // category "export" (export is a C++ keyword)

// The crash-reporting start-up's own category, "com.quorix.app.crashreport"; not one of the 21.
const QLoggingCategory& crashReport();

// All 21 category names in declaration order ("auth" ... "export").
const QStringList& categoryNames();

bool privateLoggingEnabled();
void setPrivateLoggingEnabled(bool enabled);

// The value itself when private logging is on, otherwise "<private>".
QString privateValue(const QString& value);

}  // namespace AppLog
}  // namespace quorix
