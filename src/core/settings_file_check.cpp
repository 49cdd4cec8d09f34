#include "core/settings_file_check.h"

#include "core/app_log.h"
#include "core/strict_utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <algorithm>

namespace quorix {

namespace {

bool isControlCharacter(QChar c) {
    return (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) ||
           c.unicode() == 0x7F;
}

// Lines that hold a setting: not blank, not a comment (";") and not a section header ("[...]").
qsizetype settingLineCount(const QString& text) {
    qsizetype count = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('['))) continue;
        ++count;
    }
    return count;
}

}  // namespace

std::optional<QString> settingsFileProblem(const QString& path, const QByteArray& bytes) {
    const std::optional<QString> text = strictUtf8(bytes);
    if (!text) return QStringLiteral("it is not UTF-8 text");
    if (std::ranges::any_of(*text, isControlCharacter)) return QStringLiteral("it holds binary data");
    const QSettings parsed(path, QSettings::IniFormat);
    if (parsed.status() != QSettings::NoError) return QStringLiteral("it has lines that are not settings");
    const qsizetype lines = settingLineCount(*text);
    const qsizetype keys = parsed.allKeys().size();
    if (keys != lines) {
        return QStringLiteral("%1 of its %2 setting lines could not be read").arg(lines - keys).arg(lines);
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
    const QFileInfo info(path);
    if (!info.exists()) return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = info.fileName();
    if (!info.isFile() || info.size() > kMaxSettingsFileBytes) {
        const QString reason = info.isFile() ? QStringLiteral("too-large") : QStringLiteral("unreadable");
        const QString kept = keptAsidePath(path, reason, now);
        const QString why = info.isFile()
                                ? QStringLiteral("it is %1, far more than any settings file of Quorix")
                                      .arg(QLocale::c().formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat))
                                : QStringLiteral("it is not a regular file");
        if (!QFile::rename(path, kept)) {
            qCCritical(AppLog::app()).noquote()
                << QStringLiteral("Settings file %1 is not used (%2), but it could not be moved aside").arg(name, why);
            return;
        }
        qCWarning(AppLog::app()).noquote()
            << QStringLiteral("Settings file %1 was set aside as %2 (%3); starting with the default settings")
                   .arg(name, QFileInfo(kept).fileName(), why);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;  // QSettings will not read it either, nor write over it
    const QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
    file.close();
    const std::optional<QString> problem = settingsFileProblem(path, bytes);
    if (!problem) return;
    const QString kept = keptAsidePath(path, QStringLiteral("unreadable"), now);
    if (!QFile::copy(path, kept)) {
        qCCritical(AppLog::app()).noquote()
            << QStringLiteral("Settings file %1 does not read back whole (%2), and a copy could not be kept")
                   .arg(name, *problem);
        return;
    }
    qCWarning(AppLog::app()).noquote()
        << QStringLiteral("Settings file %1 does not read back whole (%2); the original was kept as %3 before "
                          "anything is written over it")
               .arg(name, *problem, QFileInfo(kept).fileName());
}

}  // namespace quorix
