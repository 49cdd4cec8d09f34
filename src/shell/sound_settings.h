#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorix {

// A program with its fixed arguments; nothing of it comes from outside.
struct DesktopCommand {
    QString program;  // absolute path, found on PATH
    QStringList arguments;

    bool operator==(const DesktopCommand&) const = default;
};

// The desktop's sound settings: the first of "gnome-control-center sound", "systemsettings
// kcm_pulseaudio" and "pavucontrol" whose program is on PATH, or nothing when none is.
std::optional<DesktopCommand> soundSettingsCommand();

// Starts soundSettingsCommand() detached (no shell). False when there is none or it did not start.
bool openSoundSettings();

}  // namespace quorix
