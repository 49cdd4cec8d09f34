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
// (which drops at its next write whatever it could not read): not UTF-8, a control character (a
// stray binary block), a line that is no setting, section or comment, or fewer keys read than the
// file has setting lines (a stray quote joins the lines after it). Nothing when it reads cleanly.
std::optional<QString> settingsFileProblem(const QString& path, const QByteArray& bytes);

// The name a set-aside settings file is kept under beside the original:
// "<file>.<reason>-2026-12-18T06-00-00", with "-2", "-3"... when that name is taken.
QString keptAsidePath(const QString& path, const QString& reason, const QDateTime& at);

// Runs before the first use of the settings file at `path` in this process. A file too large, or
// one that is not a regular file (opening a pipe would block), is moved aside: the defaults are
// used. A file that would not read back whole is copied aside before anything writes over it; the
// readable keys are still used. Each is logged with the name it was kept under.
void checkSettingsFile(const QString& path);

}  // namespace quorix
