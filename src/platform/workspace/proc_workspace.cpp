/*
 * Lists running processes by reading the numbered folders under a proc root. For each one it
 * gathers the name, command line, executable link and Flatpak id, then asks conferencingBundleID
 * for the matching app. Processes can end or deny access at any moment, so an unreadable file
 * simply counts as empty and the next source is tried. The procfs functions only parse what they
 * are given and touch no files.
 */
#include "platform/workspace/proc_workspace.h"

#include "platform/workspace/conferencing_clients.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {

// The files we read are small; a cap keeps a hostile command line from costing much.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// Only regular files are read (the /proc files are such): a process controls what lies inside
// its own root, and opening or reading a pipe or a device there could block for good.
QByteArray readSmallFile(const QString& path) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer. The type is then
    // checked on the open descriptor, so the file examined is the very one that is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    QByteArray data;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        data.resize(kMaxFileBytes);
        qint64 filled = 0;
        // Files in /proc commonly report a size of 0, so the length is found by reading to the
        // end. One read may also return only part of the content.
        while (filled < kMaxFileBytes) {
            const ssize_t got = ::read(fd, data.data() + filled, static_cast<size_t>(kMaxFileBytes - filled));
            if (got < 0 && errno == EINTR) continue;
            // Ends at the end of the file or on an error; what was read before an error is kept.
            if (got <= 0) break;
            filled += got;
        }
        // Drops the unfilled rest of the buffer, which would otherwise count as content.
        data.truncate(filled);
    }
    ::close(fd);
    return data;
}

// A path ending in a slash gives an empty name, which executableName takes as a sign to try its
// next source.
QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Digits only, so "self" and "-1" are refused, as are 0 and numbers too large for qint64. The pid
// is meaningful only when the answer is true.
bool isProcessFolderName(const QString& name, qint64* pid) {
    if (name.isEmpty()) return false;
    for (QChar c : name) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    bool ok = false;
    *pid = name.toLongLong(&ok);
    return ok && *pid > 0;
}

}  // namespace

ProcWorkspace::ProcWorkspace(QString procRoot) : procRoot_(std::move(procRoot)) {}

std::vector<RunningApplication> ProcWorkspace::runningApplications() const {
    std::vector<RunningApplication> applications;
    const QStringList entries = QDir(procRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    applications.reserve(static_cast<size_t>(entries.size()));
    for (const QString& entry : entries) {
        qint64 pid = 0;
        if (!isProcessFolderName(entry, &pid)) continue;
        // A process that ended after the folder was listed gives nothing and is skipped.
        if (auto application = readProcess(pid)) applications.push_back(std::move(*application));
    }
    return applications;
}

std::optional<RunningApplication> ProcWorkspace::readProcess(qint64 pid) const {
    const QString folder = procRoot_ + QLatin1Char('/') + QString::number(pid);
    const QString comm = QString::fromUtf8(readSmallFile(folder + QStringLiteral("/comm"))).trimmed();
    const QStringList commandLine = procfs::splitCommandLine(readSmallFile(folder + QStringLiteral("/cmdline")));
    const QString exeTarget = QFileInfo(folder + QStringLiteral("/exe")).symLinkTarget();
    // All three are empty when the process is gone. A kernel thread has a comm but neither command
    // line nor executable link, so it is still listed.
    if (comm.isEmpty() && commandLine.isEmpty() && exeTarget.isEmpty()) return std::nullopt;

    RunningApplication application;
    application.pid = pid;
    application.commandLine = commandLine;
    application.executableName = procfs::executableName(exeTarget, commandLine, comm);
    application.flatpakAppID =
        procfs::flatpakAppIDFromInfo(readSmallFile(folder + QStringLiteral("/root/.flatpak-info")));
    // The cgroup path is the fallback for when the info file in the process's own root is
    // unreadable or names no application.
    if (!application.flatpakAppID) {
        application.flatpakAppID = procfs::flatpakAppIDFromCgroup(readSmallFile(folder + QStringLiteral("/cgroup")));
    }
    application.bundleIdentifier = conferencingBundleID(application.executableName, application.flatpakAppID);
    return application;
}

namespace procfs {

std::optional<QString> flatpakAppIDFromInfo(const QByteArray& flatpakInfo) {
    bool inApplication = false;
    for (const QByteArray& rawLine : flatpakInfo.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other section header switches this off again, so a "name" key elsewhere is
            // ignored.
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication || !line.startsWith("name")) continue;
        const qsizetype equals = line.indexOf('=');
        // The key must be exactly "name": "name = org.example.App" is accepted, "names=x" is not.
        if (equals < 0 || line.left(equals).trimmed() != "name") continue;
        const QString name = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (!name.isEmpty()) return name;
    }
    return std::nullopt;
}

// Looks at each path component of each line. "app-flatpak-us.zoom.Zoom-12345.scope" loses its
// prefix and suffix, leaving "us.zoom.Zoom-12345", and then the instance, leaving "us.zoom.Zoom".
std::optional<QString> flatpakAppIDFromCgroup(const QByteArray& cgroup) {
    static const QByteArray prefix = "app-flatpak-";
    static const QByteArray suffix = ".scope";
    for (const QByteArray& line : cgroup.split('\n')) {
        for (const QByteArray& component : line.split('/')) {
            if (!component.startsWith(prefix) || !component.endsWith(suffix)) continue;
            QByteArray id = component.mid(prefix.size(), component.size() - prefix.size() - suffix.size());
            // The scope name ends in "-<number>", the instance; the id itself has no such part.
            const qsizetype dash = id.lastIndexOf('-');
            if (dash > 0) {
                const QByteArray instance = id.mid(dash + 1);
                bool numeric = !instance.isEmpty();
                for (char c : instance) numeric = numeric && c >= '0' && c <= '9';
                // Only a numeric tail is cut, so a dash inside an id survives:
                // "org.example.my-app-77" becomes "org.example.my-app".
                if (numeric) id.truncate(dash);
            }
            if (!id.isEmpty()) return QString::fromUtf8(id);
        }
    }
    return std::nullopt;
}

QStringList splitCommandLine(const QByteArray& cmdline) {
    QStringList arguments;
    for (const QByteArray& part : cmdline.split('\0')) arguments.append(QString::fromUtf8(part));
    // The file ends with a NUL, which leaves one empty piece behind.
    while (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
}

// Tries the sources from most to least reliable: the executable link, the first argument, which a
// program can rewrite, and last comm, which Linux cuts to 15 bytes.
QString executableName(const QString& exeTarget, const QStringList& commandLine, const QString& comm) {
    static const QString deletedSuffix = QStringLiteral(" (deleted)");
    if (!exeTarget.isEmpty()) {
        QString target = exeTarget;
        // Linux adds this suffix when the file was removed or replaced while running, as in an
        // upgrade: "/opt/zoom/zoom (deleted)" still gives "zoom".
        if (target.endsWith(deletedSuffix)) target.chop(deletedSuffix.size());
        const QString name = baseName(target);
        if (!name.isEmpty()) return name;
    }
    if (!commandLine.isEmpty()) {
        // Some programs rewrite their first argument into a title with spaces; keep the first word.
        const QString first = commandLine.first().section(QLatin1Char(' '), 0, 0);
        const QString name = baseName(first);
        if (!name.isEmpty()) return name;
    }
    return comm;
}

}  // namespace procfs
}  // namespace quorix
