#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace quorix {

// One log record as the systemd journal stores it: "FIELD=value" pairs. The message is the text
// as logged, so values wrapped in AppLog::privateValue() are already "<private>" here.
struct JournalEntry {
    std::vector<QByteArray> fields;

    // The value of the first field named `name`, or a null array.
    QByteArray field(const char* name) const;
};

// The entry for one message: MESSAGE, PRIORITY (syslog level: debug 7, info 6, warning 4,
// critical 3, fatal 2), SYSLOG_IDENTIFIER "quorix", QUORIX_CATEGORY (the category without the
// "com.quorix.app." prefix; other categories whole), and CODE_FILE / CODE_LINE / CODE_FUNC when
// the build recorded them.
JournalEntry journalEntryFor(QtMsgType type, const char* category, const QString& message,
                             const char* file = nullptr, int line = 0, const char* function = nullptr);

// The category as the journal field holds it: "audio" for "com.quorix.app.audio".
QString journalCategory(const char* category);

namespace Journal {
// True when this session has a systemd journal to write to.
bool isAvailable();
// Writes the entry; false when the journal refused it.
bool send(const JournalEntry& entry);
}  // namespace Journal

}  // namespace quorix
