#pragma once

#include "platform/workspace/workspace.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quorix {

// The running processes of this machine, read from /proc (or another folder laid out like it).
// Processes of other users are listed with whatever of them is readable. Every process gets its
// conferencing-app identifier from conferencingBundleID(). Safe to call from any thread.
class ProcWorkspace final : public Workspace {
public:
    explicit ProcWorkspace(QString procRoot = QStringLiteral("/proc"));
    std::vector<RunningApplication> runningApplications() const override;

    // One process, or nothing when it has gone or is not a process folder.
    std::optional<RunningApplication> readProcess(qint64 pid) const;

private:
    QString procRoot_;
};

// Readers of the individual /proc files, exposed for their tests.
namespace procfs {

// The "name" of the [Application] group of a sandbox's .flatpak-info (a key file).
std::optional<QString> flatpakAppIDFromInfo(const QByteArray& flatpakInfo);
// The application id in a systemd scope such as "app-flatpak-us.zoom.Zoom-4711.scope" found in
// a /proc/<pid>/cgroup file.
std::optional<QString> flatpakAppIDFromCgroup(const QByteArray& cgroup);
// The arguments of a NUL-separated /proc/<pid>/cmdline.
QStringList splitCommandLine(const QByteArray& cmdline);
// The program's file name: from the /proc/<pid>/exe link target when there is one (a
// " (deleted)" suffix dropped), else from the first argument, else the kernel's short name.
QString executableName(const QString& exeTarget, const QStringList& commandLine, const QString& comm);

}  // namespace procfs
}  // namespace quorix
