/*
 * Registers the application for login by writing a desktop entry, and judges the registration by
 * reading that file back. No state is cached: each status call reads the entry again, so edits
 * made by the user or the desktop count at once. Writing and checking both go through execValue,
 * so the stored Exec text can be compared without undoing its escapes.
 */
#include "platform/login_item/xdg_autostart_login_item.h"

#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace quorix {
namespace {

// The value of `key` in the "[Desktop Entry]" group, or nothing.
std::optional<QString> entryValue(const QString& text, const QString& key) {
    // Starts false so that keys before the first group header are ignored; every later header
    // switches it on or off, which keeps out keys of other groups such as desktop actions.
    bool inMainGroup = false;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#')) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Only the first '=' splits the line, so a value may contain more of them. A line starting
        // with '=' has no key and is skipped, and the first matching key wins.
        if (equals > 0 && line.left(equals).trimmed() == key) {
            return line.mid(equals + 1).trimmed();
        }
    }
    return std::nullopt;
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString appId, QString executable, QString folder)
    : appId_(std::move(appId)), executable_(std::move(executable)), folder_(std::move(folder)) {}

QString XdgAutostartLoginItem::defaultAutostartFolder() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory specification tells programs to ignore relative paths here.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::execValue(const QString& program) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash; the entry's string value then
    // escapes every backslash once more, and '%' is doubled because it starts a field code.
    QString quoted;
    // For example, /opt/a$b 5% becomes "/opt/a\\$b 5%%", and a single backslash in the path
    // becomes four.
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$') {
            quoted += QStringLiteral("\\\\");
            quoted += c;
        } else if (c == u'\\') {
            quoted += QStringLiteral("\\\\\\\\");
        } else if (c == u'%') {
            quoted += QStringLiteral("%%");
        } else {
            quoted += c;
        }
    }
    return u'"' + quoted + u'"';
}

QString XdgAutostartLoginItem::entryPath() const {
    return QDir(folder_).filePath(appId_ + QStringLiteral(".desktop"));
}

QString XdgAutostartLoginItem::entryText() const {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quorix\n"
                          "Exec=%1\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(executable_));
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    // Ours takes a few lines; the user may keep it as a link among their own files.
    const auto bytes = readRegularFile(entryPath(), kMostEntryBytes, LastLink::followed);
    if (!bytes) {
        return LoginItemStatus::notRegistered;
    }
    const QString text = QString::fromUtf8(*bytes);
    // A missing Exec compares unequal too. After the executable moves, the old entry counts as not
    // registered until registerItem rewrites it.
    if (entryValue(text, QStringLiteral("Exec")) != execValue(executable_)) {
        return LoginItemStatus::notRegistered;
    }
    // Only these exact lower-case values switch the entry off; an absent key leaves it on.
    if (entryValue(text, QStringLiteral("Hidden")) == QStringLiteral("true") ||
        entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")) == QStringLiteral("false")) {
        return LoginItemStatus::notRegistered;
    }
    // The entry is ours and switched on, but it can start nothing if the program is gone or not
    // executable.
    return QFileInfo(executable_).isExecutable() ? LoginItemStatus::enabled : LoginItemStatus::notFound;
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::registerItem() {
    // Also succeeds when the folder already exists.
    if (!QDir().mkpath(folder_)) {
        return std::unexpected(LoginItemError{LoginItemError::Kind::folderNotCreated, folder_});
    }
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) {
        return std::unexpected(
            LoginItemError{LoginItemError::Kind::writeFailed, entryPath() + QStringLiteral(" (") + file.errorString() + u')'});
    }
    file.write(entryText().toUtf8());
    // QSaveFile remembers a failed write and makes commit fail, so this one check covers the write
    // above. Until commit succeeds, an earlier entry stays in place.
    if (!file.commit()) {
        return std::unexpected(
            LoginItemError{LoginItemError::Kind::writeFailed, entryPath() + QStringLiteral(" (") + file.errorString() + u')'});
    }
    return {};
}

std::expected<void, LoginItemError> XdgAutostartLoginItem::unregisterItem() {
    QFile file(entryPath());
    // The remove is tried only when the file exists, so an absent entry counts as success.
    if (!file.exists() || file.remove()) {
        return {};
    }
    return std::unexpected(
        LoginItemError{LoginItemError::Kind::removeFailed, entryPath() + QStringLiteral(" (") + file.errorString() + u')'});
}

}  // namespace quorix
