#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace quorix {

// A settings file larger than this is no file Quorix wrote (all its keys take a few kilobytes):
// it is set aside unread, so parsing it never holds up the launch or fills memory.
inline constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;

// Why the INI file at `path`, whose bytes are `bytes`, would not read back whole through QSettings
// (which drops at its next write whatever it could not read): not UTF-8, a quote left open over a
// line break (the lines after it become part of a value), a line that is no setting, section or
// comment, a section name without "]", or fewer keys read than the file has setting lines (a key
// set twice). Lines are cut as QSettings cuts them (a backslash continues a line; CR, LF and CRLF
// end one; ";" and "#" lines are comments), and control bytes and DEL, which QSettings reads and
// writes back unchanged, are no problem. Nothing when it reads back whole.
std::optional<QString> settingsFileProblem(const QString& path, const QByteArray& bytes);

// The name a set-aside settings file is kept under beside the original:
// "<file>.<reason>-2026-12-18T06-00-00", with "-2", "-3"... when that name is taken.
QString keptAsidePath(const QString& path, const QString& reason, const QDateTime& at);

// Runs before the first use of the settings file at `path` (or the file the user's link there
// leads to) in this process. A file too large, or one that is not a regular file (a pipe is
// refused at once, never waited on), is moved aside: the defaults are used. A file that would not
// read back whole is copied aside before anything writes over it, once: not again while an
// identical copy is kept beside it. The readable keys are still used. Each is logged with the name
// it was kept under.
void checkSettingsFile(const QString& path);

}  // namespace quorix
