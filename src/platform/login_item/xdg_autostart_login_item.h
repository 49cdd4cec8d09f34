#pragma once

#include "platform/login_item/login_item.h"

#include <QString>

namespace quorix {

// The XDG autostart entry "<folder>/<appId>.desktop" that starts `executable` at login.
// Enabled means: the entry exists, its Exec is our quoted executable, and it is neither
// Hidden=true nor X-GNOME-Autostart-enabled=false; an entry that is not a regular file (a link to
// one is followed) or holds more than kMostEntryBytes is not ours, and is read no further. The
// entry is written whole through QSaveFile, so a reader never sees half of it. Desktops never ask
// approval for it.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr qint64 kMostEntryBytes = 64 * 1024;

    // folder: usually defaultAutostartFolder().
    XdgAutostartLoginItem(QString appId, QString executable, QString folder);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset or relative.
    static QString defaultAutostartFolder();
    // The Exec value for `program`: quoted and escaped as the desktop entry format asks, so a
    // path with spaces, quotes, '$' or '%' starts that program and nothing else.
    static QString execValue(const QString& program);

    QString entryPath() const;
    QString entryText() const;

    LoginItemStatus status() const override;
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;

private:
    QString appId_;
    QString executable_;
    QString folder_;
};

}  // namespace quorix
