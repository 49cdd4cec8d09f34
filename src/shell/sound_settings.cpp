/*
 * Finds the first installed program from a fixed list and starts it on its own, so the outcome
 * depends on what PATH holds at the moment of the call.
 */
#include "shell/sound_settings.h"

#include "core/app_log.h"

#include <QProcess>
#include <QStandardPaths>

#include <array>

namespace quorix {

std::optional<DesktopCommand> soundSettingsCommand() {
    struct Candidate {
        const char* program;
        const char* argument;  // null: none
    };
    // The order is the preference. With only systemsettings and pavucontrol installed, the first
    // lookup comes back empty and the result is systemsettings with "kcm_pulseaudio".
    static constexpr std::array<Candidate, 3> candidates{{
        {"gnome-control-center", "sound"},
        {"systemsettings", "kcm_pulseaudio"},
        {"pavucontrol", nullptr},
    }};
    for (const Candidate& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program));
        if (path.isEmpty()) {
            continue;
        }
        DesktopCommand command{path, {}};
        // A null argument must leave the list empty: pavucontrol starts with no arguments at all.
        if (candidate.argument != nullptr) {
            command.arguments << QString::fromLatin1(candidate.argument);
        }
        return command;
    }
    return std::nullopt;
}

bool openSoundSettings() {
    const std::optional<DesktopCommand> command = soundSettingsCommand();
    if (!command) {
        qCWarning(AppLog::app()) << "No sound settings program found";
        return false;
    }
    // A failed start ends the attempt; later candidates are not tried.
    if (!QProcess::startDetached(command->program, command->arguments)) {
        qCWarning(AppLog::app()).noquote() << "Could not start" << command->program;
        return false;
    }
    qCInfo(AppLog::app()).noquote() << "Opened sound settings:" << command->program;
    return true;
}

}  // namespace quorix
