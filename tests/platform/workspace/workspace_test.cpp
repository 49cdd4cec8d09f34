/*
 * Checks how running processes are recognised as conferencing clients. The tests build up from the
 * table that maps an executable name or Flatpak id to a bundle identifier, through the parsers for
 * the text found under /proc, to ProcWorkspace reading whole process folders. Most of them work on
 * literal text or on a temporary folder laid out like /proc, so no client has to be installed. The
 * last one starts a real process and needs a Linux /proc.
 */
#include "platform/workspace/conferencing_clients.h"
#include "platform/workspace/proc_workspace.h"

#include "core/app_config.h"
#include "support/core_application.h"
#include "support/started_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {

TEST(ConferencingClients, MapsEachKnownClientAndNothingElse) {
    struct Case {
        QString executable;
        std::optional<QString> flatpak;
        std::optional<QString> expected;
    };
    // The Flatpak id is tried first and the executable name second. "zoom.real" is found by its
    // id, "zoom" inside an unrelated sandbox still by its name, and "bash" in the calculator's
    // sandbox by neither.
    const std::vector<Case> cases = {
        {"zoom", std::nullopt, QString("us.zoom.xos")},
        {"ZoomWebinar", std::nullopt, QString("us.zoom.xos")},
        {"teams", std::nullopt, QString("com.microsoft.teams")},
        {"teams-for-linux", std::nullopt, QString("com.microsoft.teams2")},
        {"CiscoCollabHost", std::nullopt, QString("com.webex.meetingmanager")},
        {"webex", std::nullopt, QString("com.webex.meetingmanager")},
        // Names compare exactly.
        {"Zoom", std::nullopt, std::nullopt},
        {"zoomer", std::nullopt, std::nullopt},
        {"FaceTime", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // The sandbox's id wins over whatever the binary inside is called.
        {"zoom.real", QString("us.zoom.Zoom"), QString("us.zoom.xos")},
        {"electron", QString("com.github.IsmaelMartinez.teams_for_linux"), QString("com.microsoft.teams2")},
        {"teams", QString("com.microsoft.Teams"), QString("com.microsoft.teams")},
        {"zoom", QString("org.example.Unrelated"), QString("us.zoom.xos")},
        {"bash", QString("org.gnome.Calculator"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conferencingBundleID(c.executable, c.flatpak), c.expected)
            << c.executable.toStdString() << " / " << c.flatpak.value_or("-").toStdString();
    }
}

TEST(ConferencingClients, EveryIdentifierIsAConferencingAppAndFaceTimeHasNoClient) {
    QSet<QString> mapped;
    for (const auto& client : conferencingClients()) {
        EXPECT_TRUE(AppConfig::meetingAppBundleIDs().contains(client.bundleIdentifier))
            << client.bundleIdentifier.toStdString();
        mapped.insert(client.bundleIdentifier);
    }
    // Compared as whole sets, so the check also works the other way round: a meeting app added to
    // AppConfig without a client here fails the test, FaceTime excepted.
    QSet<QString> expected = AppConfig::meetingAppBundleIDs();
    expected.remove("com.apple.FaceTime");
    EXPECT_EQ(mapped, expected);
}

TEST(ProcFiles, FlatpakInfoNameIsReadFromTheApplicationGroupOnly) {
    // The key must be exactly "name", so "namespace=x" does not count, and a name in an earlier
    // group is passed over. Spaces around key and value are trimmed, and an empty value counts as
    // no id.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {"[Application]\nname=us.zoom.Zoom\nruntime=runtime/org.freedesktop.Platform\n", QString("us.zoom.Zoom")},
        {"[Instance]\nname=wrong\n[Application]\n name = us.zoom.Zoom \n", QString("us.zoom.Zoom")},
        {"[Runtime]\nname=org.freedesktop.Platform\n", std::nullopt},
        {"[Application]\nnamespace=x\n", std::nullopt},
        {"[Application]\nname=\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(procfs::flatpakAppIDFromInfo(text), expected) << text.toStdString();
    }
}

TEST(ProcFiles, FlatpakIdComesFromTheSystemdScopeOfTheCgroup) {
    // The id lies between "app-flatpak-" and the closing number:
    // "app-flatpak-us.zoom.Zoom-4711.scope" gives "us.zoom.Zoom". A scope such as
    // "app-gnome-zoom-4711.scope" gives nothing, although it mentions zoom.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-4711.scope\n",
         QString("us.zoom.Zoom")},
        {"0::/user.slice/user@1000.service/app.slice/app-flatpak-com.github.IsmaelMartinez.teams_for_linux-12.scope",
         QString("com.github.IsmaelMartinez.teams_for_linux")},
        {"0::/user.slice/user@1000.service/app.slice/app-gnome-zoom-4711.scope\n", std::nullopt},
        {"0::/user.slice/user@1000.service/session.slice/dbus.service\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(procfs::flatpakAppIDFromCgroup(text), expected) << text.toStdString();
    }
}

TEST(ProcFiles, ExecutableNameFallsBackFromLinkToArgumentsToShortName) {
    struct Case {
        QString exe;
        QStringList arguments;
        QString comm;
        QString expected;
    };
    // The kernel adds " (deleted)" to the link once the file is gone, as after an update, and it
    // must be cut off. The short name comes last because it can be truncated: "teams-for-linu"
    // would match no client. A process may also rewrite its arguments into one string, which is
    // cut at the space. The slash in "kworker/0:1" is not a path separator.
    const std::vector<Case> cases = {
        {"/opt/zoom/zoom", {"/opt/zoom/zoom", "--type=renderer"}, "zoom", "zoom"},
        {"/opt/zoom/zoom (deleted)", {}, "zoom", "zoom"},
        {"", {"/usr/bin/teams-for-linux", "--ozone"}, "teams-for-linu", "teams-for-linux"},
        {"", {"CiscoCollabHost --title rewritten"}, "CiscoCollabHost", "CiscoCollabHost"},
        {"", {}, "kworker/0:1", "kworker/0:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(procfs::executableName(c.exe, c.arguments, c.comm), c.expected) << c.exe.toStdString();
    }
    // The length is given because the literal contains NULs and would otherwise end at the first:
    // 9 + 1 + 5 + 2 = 17. The empty piece at the end is not an argument.
    EXPECT_EQ(procfs::splitCommandLine(QByteArray("/bin/zoom\0--url\0\0", 17)), QStringList({"/bin/zoom", "--url"}));
}

// A folder laid out like /proc: a sandboxed process known only by its cgroup, a plain one, and
// entries that are not processes.
TEST(ProcWorkspace, ReadsAProcLikeFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto write = [&](const QString& relative, const QByteArray& data) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    write("41/comm", "zoom.real\n");
    // 26 is the 25 characters of the path plus the NUL that ends an argument in a real cmdline.
    write("41/cmdline", QByteArray("/app/extra/zoom/zoom.real\0", 26));
    // The only trace of the sandbox here, as no .flatpak-info is written. The name "zoom.real"
    // alone would match no client.
    write("41/cgroup", "0::/user.slice/app.slice/app-flatpak-us.zoom.Zoom-99.scope\n");
    write("42/comm", "bash\n");
    write("42/cmdline", QByteArray("-bash\0", 6));
    write("self/comm", "self\n");
    write("sys/comm", "x\n");
    QDir(root.path()).mkpath("43");  // a process that went away while we listed

    const auto applications = ProcWorkspace(root.path()).runningApplications();
    // Only 41 and 42 remain: "self" and "sys" are not process numbers, and 43 has no files to
    // read.
    ASSERT_EQ(applications.size(), 2u);
    // Picked by pid, so the test does not depend on the order in which the folder is listed.
    const auto& zoom = applications[0].pid == 41 ? applications[0] : applications[1];
    const auto& shell = applications[0].pid == 41 ? applications[1] : applications[0];
    EXPECT_EQ(zoom.executableName, "zoom.real");
    EXPECT_EQ(zoom.flatpakAppID, QString("us.zoom.Zoom"));
    EXPECT_EQ(zoom.bundleIdentifier, QString("us.zoom.xos"));
    // There is no exe link, so the first argument is used ahead of the short name "bash", and a
    // login shell's leading hyphen is kept.
    EXPECT_EQ(shell.executableName, "-bash");
    EXPECT_EQ(shell.bundleIdentifier, std::nullopt);
}

// A sandboxed process chooses what lies at its /.flatpak-info; a pipe there must not stall the
// reader (it would stall meeting detection with it).
TEST(ProcWorkspace, APipeInAProcessFolderDoesNotBlockTheReader) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath("51/root");
    {
        QFile comm(root.filePath("51/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        comm.write("sandboxed\n");
    }
    const QByteArray pipe = root.filePath("51/root/.flatpak-info").toUtf8();
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);

    // Opening a pipe for reading normally waits for a writer, and none comes here. The read
    // therefore runs on its own thread, with five seconds to return.
    auto reading = std::async(std::launch::async, [&] { return ProcWorkspace(root.path()).readProcess(51); });
    const bool finished = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A future from std::async waits for its thread when destroyed, so with the reader still stuck
    // the failing assertion below would hang the test instead of reporting.
    if (!finished) {
        // Let the stuck reader go before failing.
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails at once if nobody is reading the pipe, so there may be no
        // descriptor to close.
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(finished) << "reading a process folder blocked on a pipe";
    const auto application = reading.get();
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->executableName, "sandboxed");
    // The pipe yields no id, yet the rest of the process is still reported.
    EXPECT_EQ(application->flatpakAppID, std::nullopt);
}

// A real process started under a client's executable name is found in the real /proc.
TEST(ProcWorkspace, DetectsARunningProcessByItsClientName) {
    test::ensureCoreApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath("zoom");
    // A copy and not a symbolic link: /proc resolves links, so the executable would show up as the
    // original program and not as "zoom".
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

    QProcess process;
    process.start(program, {"30"});
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();

    // The checks below read /proc for this pid, which must already show the copied program and not
    // the child as it was before exec.
    ASSERT_TRUE(test::waitUntilRunningInProc(process, program));

    ProcWorkspace workspace;
    const auto one = workspace.readProcess(pid);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->executableName, "zoom");
    EXPECT_EQ(one->commandLine, QStringList({program, "30"}));
    EXPECT_EQ(one->bundleIdentifier, QString("us.zoom.xos"));

    const auto all = workspace.runningApplications();
    const auto found = std::ranges::find_if(all, [&](const RunningApplication& a) { return a.pid == pid; });
    ASSERT_NE(found, all.end());
    EXPECT_EQ(found->bundleIdentifier, QString("us.zoom.xos"));

    process.kill();
    // Waiting also reaps the child. A killed process that has not been reaped keeps its folder in
    // /proc, where the read below could still find it.
    process.waitForFinished();
    EXPECT_FALSE(workspace.readProcess(pid).has_value());
}

}  // namespace
}  // namespace quorix
