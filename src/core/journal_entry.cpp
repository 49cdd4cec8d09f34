/*
 * Builds a log record as a list of "NAME=value" byte strings and hands it to the systemd journal.
 * journalEntryFor assembles the fields, Journal::send passes them on in one call, and
 * JournalEntry::field reads one back. An entry owns its bytes, so it can be built and inspected
 * where no journal is running.
 */
#include "core/journal_entry.h"

// The entry carries its own code location (the logging call's), not this file's.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <sys/uio.h>
#include <unistd.h>

namespace quorix {

namespace {

// The final dot belongs to the prefix, so a category equal to the name without that dot is kept
// whole.
constexpr const char* kOwnPrefix = "com.quorix.app.";

int syslogPriority(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return 7;
    case QtInfoMsg: return 6;
    case QtWarningMsg: return 4;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 2;
    }
    return 6;
}

QByteArray pair(const char* name, const QByteArray& value) {
    return QByteArray(name) + '=' + value;
}

}  // namespace

QByteArray JournalEntry::field(const char* name) const {
    // With "=" in the prefix, a search for "CODE" cannot hit "CODE_FILE=...", and a value that
    // itself contains "=" comes back whole.
    const QByteArray prefix = QByteArray(name) + '=';
    for (const QByteArray& entry : fields) {
        if (entry.startsWith(prefix)) {
            return entry.mid(prefix.size());
        }
    }
    return {};
}

QString journalCategory(const char* category) {
    const QString name = QString::fromLatin1(category != nullptr ? category : "default");
    return name.startsWith(QLatin1String(kOwnPrefix)) ? name.mid(static_cast<int>(qstrlen(kOwnPrefix))) : name;
}

JournalEntry journalEntryFor(QtMsgType type, const char* category, const QString& message, const char* file, int line,
                             const char* function) {
    JournalEntry entry;
    entry.fields.push_back(pair("MESSAGE", message.toUtf8()));
    entry.fields.push_back(pair("PRIORITY", QByteArray::number(syslogPriority(type))));
    entry.fields.push_back(pair("SYSLOG_IDENTIFIER", "quorix"));
    entry.fields.push_back(pair("QUORIX_CATEGORY", journalCategory(category).toUtf8()));
    // File and line are added together or not at all; the function name is decided on its own.
    if (file != nullptr && line > 0) {
        entry.fields.push_back(pair("CODE_FILE", file));
        entry.fields.push_back(pair("CODE_LINE", QByteArray::number(line)));
    }
    if (function != nullptr) {
        entry.fields.push_back(pair("CODE_FUNC", function));
    }
    return entry;
}

namespace Journal {

bool isAvailable() {
    // This tests for write permission, not just that the socket exists, and sends nothing.
    return ::access("/run/systemd/journal/socket", W_OK) == 0;
}

bool send(const JournalEntry& entry) {
    std::vector<iovec> vectors;
    vectors.reserve(entry.fields.size());
    for (const QByteArray& field : entry.fields) {
        // Each iovec borrows the entry's bytes, so the entry must stay unchanged until the journal
        // call returns. The cast is needed because iovec holds a non-const pointer, though the
        // call only reads. The explicit length carries a message with line breaks whole.
        vectors.push_back(iovec{const_cast<char*>(field.constData()), static_cast<size_t>(field.size())});
    }
    return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) == 0;
}

}  // namespace Journal
}  // namespace quorix
