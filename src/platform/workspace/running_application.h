#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quorix {

// One running process as the desktop sees it.
struct RunningApplication {
    qint64 pid = 0;
    // The file name of the program the process runs ("zoom"), without its folder.
    QString executableName;
    // The process's arguments, the program first; empty when they cannot be read.
    QStringList commandLine;
    // The Flatpak application id ("us.zoom.Zoom") when the process runs in a Flatpak sandbox.
    std::optional<QString> flatpakAppID;
    // The conferencing-app identifier this process stands for, when it is one of the known clients.
    std::optional<QString> bundleIdentifier;
};

}  // namespace quorix
