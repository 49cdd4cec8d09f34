#include "core/settings_file_check.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/count_text.h"
#include "core/regular_file.h"
#include "core/strict_utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix {

namespace {

bool isIniSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The file's lines as QSettings' INI reader cuts them, which is not line by line: leading blanks
// and empty lines are skipped; a backslash carries the byte after it, so a backslash before a line
// break continues the line (CR, LF, CRLF and LFCR are all breaks); a line break inside double quotes
// does not end the line; ";" at the start of a line makes it a comment, and elsewhere outside
// quotes ends the line (the rest is a comment). A line then is a section ("[..."), a setting (an
// "=" outside quotes, even after "#"), or else nothing QSettings reads.
struct IniOutline {
    qsizetype settingLines = 0;      // with an "=" outside quotes: one key each
    qsizetype strayLines = 0;        // no setting, section or comment: QSettings drops them
    qsizetype firstStray = -1;       // offsets of the first of each kind, for the message
    qsizetype unclosedSection = -1;  // "[name" without "]"
    qsizetype openQuote = -1;        // a line a quote kept open across line breaks
};

// Scans one line from `pos`; false at the end of the data. `start`, `length` and `equals`
// (-1 when none) locate it; `quoteSpansBreak` tells whether a quote kept it open over a break.
bool nextIniLine(QByteArrayView data, qsizetype& pos, qsizetype& start, qsizetype& length, qsizetype& equals,
                 bool& quoteSpansBreak) {
    const qsizetype size = data.size();
    start = pos;
    while (start < size && isIniSpace(data[start])) ++start;
    equals = -1;
    quoteSpansBreak = false;
    bool inQuotes = false;
    qsizetype i = start;
    bool ended = false;
    while (i < size && !ended) {
        const char c = data[i];
        if (c == '=') {
            if (!inQuotes && equals < 0) equals = i;
        } else if (isLineBreak(c)) {
            if (!inQuotes) {
                ended = true;
                continue;
            }
            quoteSpansBreak = true;
        } else if (c == '\\') {
            if (i + 1 < size) {
                const char escaped = data[++i];
                if (i + 1 < size && isLineBreak(escaped) && isLineBreak(data[i + 1]) && data[i + 1] != escaped) ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start) {
                while (i < size && !isLineBreak(data[i])) ++i;
                while (i < size && isIniSpace(data[i])) ++i;
                start = i;
                continue;
            }
            if (!inQuotes) {
                ended = true;
                continue;
            }
        }
        ++i;
    }
    pos = i;
    length = i - start;
    return length > 0;
}

IniOutline outlineOf(QByteArrayView data) {
    IniOutline outline;
    qsizetype pos = 0, start = 0, length = 0, equals = -1;
    bool quoteSpansBreak = false;
    while (nextIniLine(data, pos, start, length, equals, quoteSpansBreak)) {
        const QByteArrayView line = data.sliced(start, length);
        if (quoteSpansBreak && outline.openQuote < 0) outline.openQuote = start;
        if (line.startsWith('[')) {
            if (!line.contains(']') && outline.unclosedSection < 0) outline.unclosedSection = start;
        } else if (equals >= 0) {
            ++outline.settingLines;
        } else if (line.startsWith('#')) {
            // A comment to people; QSettings drops it like a ";" one (though it reports it).
        } else if (outline.strayLines++ == 0) {
            outline.firstStray = start;
        }
    }
    return outline;
}

// The line number an editor shows for the byte at `offset` (CRLF is one break).
qsizetype lineNumberAt(QByteArrayView data, qsizetype offset) {
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n'))) ++line;
    }
    return line;
}

// At most `limit` bytes from the descriptor, which is closed; nothing when a read fails.
std::optional<QByteArray> readAtMost(int fd, qint64 limit) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// The name of a copy kept beside `path` earlier with exactly these bytes: a file that stays as it
// is from one start to the next is kept once.
std::optional<QString> earlierCopy(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    for (const QFileInfo& kept : regularFilesIn(info.absolutePath(), {info.fileName() + QStringLiteral(".unreadable-*")})) {
        if (kept.size() != bytes.size()) continue;
        const auto fd = openRegularFileForReading(kept.absoluteFilePath());
        if (!fd) continue;
        if (readAtMost(*fd, bytes.size() + 1) == bytes) return kept.fileName();
    }
    return std::nullopt;
}

void setAside(const QString& path, const QString& reason, const QString& why) {
    const QString name = QFileInfo(path).fileName();
    const QString kept = keptAsidePath(path, reason, QDateTime::currentDateTime());
    if (!QFile::rename(path, kept)) {
        qCCritical(AppLog::app()).noquote()
            << QStringLiteral("Settings file %1 is not used (%2), but it could not be moved aside").arg(name, why);
        return;
    }
    qCWarning(AppLog::app()).noquote()
        << QStringLiteral("Settings file %1 was set aside as %2 (%3); starting with the default settings")
               .arg(name, QFileInfo(kept).fileName(), why);
}

}  // namespace

std::optional<QString> settingsFileProblem(const QString& path, const QByteArray& bytes) {
    if (!strictUtf8(bytes)) return QStringLiteral("it is not UTF-8 text");
    const IniOutline outline = outlineOf(bytes);
    if (outline.openQuote >= 0) {
        // QSettings never writes a line break inside quotes: a quote was left open by hand.
        return QStringLiteral("the quote on line %1 is not closed on that line, so the lines after it are read as "
                              "part of its value")
            .arg(lineNumberAt(bytes, outline.openQuote));
    }
    if (outline.strayLines == 1) {
        return QStringLiteral("line %1 is not a setting, a section or a comment")
            .arg(lineNumberAt(bytes, outline.firstStray));
    }
    if (outline.strayLines > 1) {
        return QStringLiteral("%1 lines are not settings, sections or comments (the first is line %2)")
            .arg(outline.strayLines)
            .arg(lineNumberAt(bytes, outline.firstStray));
    }
    if (outline.unclosedSection >= 0) {
        return QStringLiteral("the section name on line %1 has no closing \"]\"")
            .arg(lineNumberAt(bytes, outline.unclosedSection));
    }
    // QSettings' status is no guide: it reports such lines (and "#" comments) only after every key
    // has been listed, and only on the first parse of the file in the process.
    const qsizetype keys = QSettings(path, QSettings::IniFormat).allKeys().size();
    if (keys < outline.settingLines) {
        return QStringLiteral("it has %1, read as %2 (a key set on more than one line keeps only its last value)")
            .arg(countText(outline.settingLines, QStringLiteral("setting line"), QStringLiteral("setting lines")),
                 countText(keys, QStringLiteral("key"), QStringLiteral("keys")));
    }
    return std::nullopt;
}

QString keptAsidePath(const QString& path, const QString& reason, const QDateTime& at) {
    const QString base = path + QLatin1Char('.') + reason + QLatin1Char('-') +
                         at.toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = base + QStringLiteral("-%1").arg(n);
    }
    return candidate;
}

void checkSettingsFile(const QString& path) {
    // Through a link the user made (settings kept with their other configuration files).
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) return;  // no file yet
    const QString name = QFileInfo(path).fileName();
    // Opened without waiting: a pipe put here would block the reader, and QSettings after it.
    const auto fd = openRegularFileForReading(target);
    if (!fd) {
        // A regular file we may not read: QSettings cannot read it either, nor write over it.
        if (QFileInfo(target).isFile()) return;
        setAside(path, QStringLiteral("unreadable"), QStringLiteral("it is not a regular file"));
        return;
    }
    struct stat status {};
    const qint64 size = ::fstat(*fd, &status) == 0 ? status.st_size : 0;
    if (size > kMaxSettingsFileBytes) {
        ::close(*fd);
        setAside(path, QStringLiteral("too-large"),
                 QStringLiteral("it is %1, far more than any settings file of Quorix")
                     .arg(QLocale::c().formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat)));
        return;
    }
    const std::optional<QByteArray> bytes = readAtMost(*fd, kMaxSettingsFileBytes);
    if (!bytes) return;
    const std::optional<QString> problem = settingsFileProblem(path, *bytes);
    if (!problem) return;
    if (const std::optional<QString> earlier = earlierCopy(path, *bytes)) {
        qCWarning(AppLog::app()).noquote()
            << QStringLiteral("Settings file %1 does not read back whole (%2); it was kept as %3 already")
                   .arg(name, *problem, *earlier);
        return;
    }
    const QString kept = keptAsidePath(path, QStringLiteral("unreadable"), QDateTime::currentDateTime());
    if (const auto written = writeFileAtomically(kept, *bytes); !written) {
        qCCritical(AppLog::app()).noquote()
            << QStringLiteral("Settings file %1 does not read back whole (%2), and a copy could not be kept: %3")
                   .arg(name, *problem, written.error());
        return;
    }
    qCWarning(AppLog::app()).noquote()
        << QStringLiteral("Settings file %1 does not read back whole (%2); the original was kept as %3 before "
                          "anything is written over it")
               .arg(name, *problem, QFileInfo(kept).fileName());
}

}  // namespace quorix
