#include "platform/login_item/xdg_autostart_login_item.h"

#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/named_pipe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace quorix {
namespace {

class XdgAutostart : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("config/autostart"));
    }

    // An executable shell script at `relative` under the temporary folder that writes its
    // arguments to "started.log" beside itself.
    QString makeProgram(const QString& relative) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\necho \"started $*\" >> '%1'\n").arg(startedLog()).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QString startedLog() const { return dir.filePath(QStringLiteral("started.log")); }

    void writeEntry(const XdgAutostartLoginItem& item, const QString& text) {
        QDir().mkpath(folder);
        QFile file(item.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir dir;
    QString folder;
};

// The written entry is one the desktop accepts and starts: desktop-file-validate finds nothing
// wrong, and the desktop's launchers start exactly our program: dex (what lighter desktops run
// autostart entries with) from a plain path, GLib's launcher (GNOME's) also from a path with
// spaces, quotes, '$' and a backslash. (dex does not undo the entry's string escapes, so it
// cannot start such a path; GLib will not start a program whose path holds '%'.)
TEST_F(XdgAutostart, TheEntryIsValidAndStartsOurProgram) {
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString dex = QStandardPaths::findExecutable(QStringLiteral("dex"));
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (validate.isEmpty() || dex.isEmpty() || gio.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate, dex or gio is not installed";
    }
    struct Launch {
        QString relative;
        QString launcher;
        QStringList arguments;  // the entry's path or folder is appended
        bool folder;
    };
    const QList<Launch> launches{
        {QStringLiteral("bin/quorix"), dex, {QStringLiteral("-a"), QStringLiteral("-s")}, true},
        {QStringLiteral("bin/quorix"), gio, {QStringLiteral("launch")}, false},
        {QStringLiteral("My Apps/it's \"$HOME\"/a\\b/quorix"), gio, {QStringLiteral("launch")}, false},
    };
    for (const Launch& launch : launches) {
        SCOPED_TRACE((launch.relative + u' ' + launch.launcher).toStdString());
        QFile::remove(startedLog());
        const QString program = makeProgram(launch.relative);
        XdgAutostartLoginItem item(QStringLiteral("com.quorix.app"), program, folder);
        ASSERT_TRUE(item.registerItem().has_value());
        EXPECT_EQ(item.status(), LoginItemStatus::enabled);
        EXPECT_EQ(item.entryPath(), folder + QStringLiteral("/com.quorix.app.desktop"));

        QProcess check;
        check.start(validate, {item.entryPath()});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                       << check.readAllStandardError().toStdString();
        EXPECT_TRUE(check.readAllStandardOutput().trimmed().isEmpty()) << "validator warnings";

        QProcess run;
        run.start(launch.launcher, launch.arguments + QStringList{launch.folder ? folder : item.entryPath()});
        ASSERT_TRUE(run.waitForFinished(30000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
        // The shell creates the log before it writes the line: wait for the whole line.
        QByteArray started;
        EXPECT_TRUE(test::waitUntil([&] {
            QFile log(startedLog());
            started = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
            return started.endsWith('\n');
        }, 10000)) << "not started";
        EXPECT_EQ(started, QByteArray("started \n")) << "started once, with no arguments";
        ASSERT_TRUE(item.unregisterItem().has_value());
    }
}

struct StatusCase {
    const char* name;
    QString entry;  // "%EXEC%" stands for our Exec value; empty: no entry
    LoginItemStatus status;
};

TEST_F(XdgAutostart, StatusFollowsTheEntryOnDisk) {
    const QString program = makeProgram(QStringLiteral("bin/quorix"));
    XdgAutostartLoginItem item(QStringLiteral("com.quorix.app"), program, folder);
    const QString head = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorix\n");
    const QList<StatusCase> cases{
        {"no entry", QString(), LoginItemStatus::notRegistered},
        {"ours", head + "Exec=%EXEC%\n", LoginItemStatus::enabled},
        {"ours, enabled", head + "Exec=%EXEC%\nX-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        {"hidden", head + "Exec=%EXEC%\nHidden=true\n", LoginItemStatus::notRegistered},
        {"disabled", head + "Exec=%EXEC%\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"another program", head + "Exec=/usr/bin/other\n", LoginItemStatus::notRegistered},
        {"our Exec in another group", head + "[Desktop Action x]\nExec=%EXEC%\n", LoginItemStatus::notRegistered},
    };
    for (const StatusCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QFile::remove(item.entryPath());
        if (!testCase.entry.isEmpty()) {
            writeEntry(item, QString(testCase.entry).replace(QStringLiteral("%EXEC%"),
                                                             XdgAutostartLoginItem::execValue(program)));
        }
        EXPECT_EQ(item.status(), testCase.status);
    }

    XdgAutostartLoginItem gone(QStringLiteral("com.quorix.app"), dir.filePath(QStringLiteral("bin/removed")), folder);
    ASSERT_TRUE(gone.registerItem().has_value());
    EXPECT_EQ(gone.status(), LoginItemStatus::notFound) << "an entry whose program no longer exists";
}

// The entry is read without waiting and no further than an entry of ours can reach: ours kept as a
// link among the user's own files still counts, a pipe in its place or an entry padded past
// kMostEntryBytes does not.
TEST_F(XdgAutostart, TheEntryIsReadWithoutWaitingAndOnlyUpToItsBound) {
    const QString program = makeProgram(QStringLiteral("bin/quorix"));
    XdgAutostartLoginItem item(QStringLiteral("com.quorix.app"), program, folder);
    const QString kept = dir.filePath(QStringLiteral("dotfiles/quorix.desktop"));
    const QByteArray ours = item.entryText().toUtf8();
    const auto padded = [&](qint64 size) { return ours + QByteArray(size - ours.size(), '\n'); };
    struct Case {
        const char* name;
        std::optional<QByteArray> entry;  // none: a named pipe with no writer
        bool linked;                      // the entry is a link to the file, kept elsewhere
        LoginItemStatus status;
    };
    const Case cases[] = {
        {"padded to the bound", padded(XdgAutostartLoginItem::kMostEntryBytes), false, LoginItemStatus::enabled},
        {"padded past the bound", padded(XdgAutostartLoginItem::kMostEntryBytes + 1), false, LoginItemStatus::notRegistered},
        {"a link to ours", ours, true, LoginItemStatus::enabled},
        {"a pipe", std::nullopt, false, LoginItemStatus::notRegistered},
        {"a link to a pipe", std::nullopt, true, LoginItemStatus::notRegistered},
    };
    QDir().mkpath(folder);
    QDir().mkpath(QFileInfo(kept).absolutePath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(item.entryPath());
        QFile::remove(kept);
        const QString target = c.linked ? kept : item.entryPath();
        std::optional<test::NamedPipe> pipe;
        if (c.entry) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.entry);
        } else {
            pipe.emplace(target);
            ASSERT_TRUE(pipe->isMade());
        }
        if (c.linked) {
            ASSERT_TRUE(QFile::link(kept, item.entryPath()));
        }
        std::optional<LoginItemStatus> status;
        if (pipe) {
            ASSERT_TRUE(test::endsWithoutWaitingOnPipes([&] { status = item.status(); }, {&*pipe}));
        } else {
            status = item.status();
        }
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(XdgAutostart, RemovingAnAbsentEntrySucceedsAndFailuresNameThePath) {
    XdgAutostartLoginItem absent(QStringLiteral("com.quorix.app"), makeProgram(QStringLiteral("bin/quorix")), folder);
    EXPECT_TRUE(absent.unregisterItem().has_value());

    // /proc refuses new files even to the superuser: a folder nobody may write to.
    XdgAutostartLoginItem readOnly(QStringLiteral("com.quorix.app"), makeProgram(QStringLiteral("bin/quorix")),
                                   QStringLiteral("/proc/self"));
    const auto written = readOnly.registerItem();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, LoginItemError::Kind::writeFailed);
    EXPECT_TRUE(written.error().description().startsWith(
        QStringLiteral("Could not write the autostart entry: /proc/self/com.quorix.app.desktop")));
    XdgAutostartLoginItem noFolder(QStringLiteral("com.quorix.app"), makeProgram(QStringLiteral("bin/quorix")),
                                   QStringLiteral("/proc/self/autostart"));
    ASSERT_FALSE(noFolder.registerItem().has_value());
    EXPECT_EQ(noFolder.registerItem().error().kind, LoginItemError::Kind::folderNotCreated);

    // An entry that cannot be removed (something else sits at its path).
    XdgAutostartLoginItem stuck(QStringLiteral("com.quorix.app"), makeProgram(QStringLiteral("bin/quorix")), folder);
    ASSERT_TRUE(QDir().mkpath(stuck.entryPath() + QStringLiteral("/inside")));
    const auto removed = stuck.unregisterItem();
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, LoginItemError::Kind::removeFailed);
}

}  // namespace
}  // namespace quorix
