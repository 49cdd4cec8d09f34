/*
 * Runs the date conversion, the private folders and the atomic file writes against the real file
 * system, in temporary folders. ensurePrivateDirectory and the file helpers return either a result
 * or an error text, and the tests compare most refusals word for word because the text has to name
 * the true reason. Cases that need a folder or link of another user can only be set up as root and
 * are skipped otherwise. The full-disk tests run once for each way of filling a disk.
 */
#include "core/app_paths.h"
#include "core/reference_date.h"
#include "core/regular_file.h"
#include "support/filling_disk.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {

TEST(ReferenceDate, RoundTripsAndAnchorsAt2001) {
    const QDateTime anchor(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(toReferenceSeconds(anchor), 0.0);
    const QDateTime later(QDate(2026, 12, 16), QTime(21, 53, 50, 250), Qt::UTC);
    // The 250 milliseconds must survive the trip through a floating-point number of seconds.
    EXPECT_EQ(fromReferenceSeconds(toReferenceSeconds(later)), later);
    // Times before the anchor are negative: -1.5 gives 23:59:58.500 on the last day of 2000.
    EXPECT_EQ(fromReferenceSeconds(-1.5), anchor.addMSecs(-1500));
}

TEST(PrivateDirectory, IsCreatedWithOwnerOnlyMode) {
    QTemporaryDir root;
    // Neither a, b nor Quorix exists yet, so the missing parents have to be created as well.
    const QString path = QDir(root.path()).filePath("a/b/Quorix");
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(path).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A folder the user put elsewhere through a link (a bigger disk) is used and made private; what
// cannot be used is refused with the true reason. Links someone else made, or folders of another
// user, are refused: they would send our files where that user can read or swap them.
TEST(PrivateDirectory, FollowsTheUsersLinkAndRefusesWhatCannotBeUsed) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    const bool canChangeOwners = ::geteuid() == 0;  // to make a folder or link of "nobody"
    const uid_t nobody = 65534;
    // Sets the mode to 0755 explicitly, whatever the umask, so that a folder that ends as 0700 was
    // really tightened by the call under test.
    auto makeFolder = [&](const QString& name, uid_t owner) {
        EXPECT_TRUE(dir.mkdir(name));
        const QString path = dir.filePath(name);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
        }
        return path;
    };
    auto makeFile = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    // symlink does not look at its target, which is what makes the dangling link and the link to
    // itself possible. lchown changes the owner of the link; chown would follow it and change the
    // folder instead.
    auto makeLink = [&](const QString& name, const QString& target, uid_t owner) {
        const QString link = dir.filePath(name);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        if (owner != ::geteuid()) {
            EXPECT_EQ(::lchown(QFile::encodeName(link).constData(), owner, owner), 0);
        }
        return link;
    };
    struct Case {
        const char* name;
        bool needsOwners;
        // A function rather than a ready path, so that nothing is made until the row's turn comes,
        // and a row that needs root can be skipped before it tries to change an owner.
        std::function<QString()> make;  // the path handed to ensurePrivateDirectory
        QString usable;                 // the folder that ends 0700, or empty when refused
        QString reason;                 // the refusal, after the path
    };
    const uid_t me = ::geteuid();
    // For links the reason names the target as well as the path. The last row points at a folder
    // of our own, so the link's owner alone is what gets it refused.
    const Case cases[] = {
        {"a linked data folder", false,
         [&] { return makeLink("Quorix", makeFolder("bigger-disk", me), me); }, dir.filePath("bigger-disk"), ""},
        {"a link to a link to a folder", false,
         [&] { return makeLink("twice", makeLink("once", makeFolder("far", me), me), me); }, dir.filePath("far"), ""},
        {"a file", false, [&] { return makeFile("plain"); }, {}, " is a file, not a folder"},
        {"a link to a file", false, [&] { return makeLink("to-file", makeFile("target-file"), me); }, {},
         " is a link to " + dir.filePath("target-file") + ", which is a file, not a folder"},
        {"a link to nothing", false, [&] { return makeLink("dangling", dir.filePath("unplugged-disk"), me); }, {},
         " is a link to " + dir.filePath("unplugged-disk") + ", which does not exist"},
        {"a link to itself", false, [&] { return makeLink("loop", dir.filePath("loop"), me); }, {},
         " is a link to " + dir.filePath("loop") + ", which cannot be followed: Too many levels of symbolic links"},
        {"a folder of another user", true, [&] { return makeFolder("theirs", nobody); }, {}, " belongs to another user"},
        {"a link to a folder of another user", true,
         [&] { return makeLink("to-theirs", makeFolder("their-folder", nobody), me); }, {},
         " is a link to " + dir.filePath("their-folder") + ", which belongs to another user"},
        {"a link another user made to a folder of ours", true,
         [&] { return makeLink("planted", makeFolder("our-folder", me), nobody); }, {}, " is a link made by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOwners && !canChangeOwners) continue;
        const QString path = c.make();
        const auto result = AppPaths::ensurePrivateDirectory(path);
        if (c.usable.isEmpty()) {
            ASSERT_FALSE(result.has_value());
            // The message starts with the path as it was handed in, not with the folder it leads
            // to.
            EXPECT_EQ(result.error(), path + c.reason) << result.error().toStdString();
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().toStdString();
        struct stat info {};
        // Looks at the real folder rather than the link, and lstat would not follow a link if one
        // had been put in its place.
        ASSERT_EQ(::lstat(QFile::encodeName(c.usable).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The folder is already private now, and a second call must accept it just the same.
        EXPECT_TRUE(AppPaths::ensurePrivateDirectory(path).has_value()) << "again, once it is in place";
    }
}

// Only the folder is followed: a file inside a linked folder that is a link, or a pipe, is still
// neither listed nor opened.
TEST(PrivateDirectory, FilesInsideALinkedFolderAreStillNeverFollowed) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    ASSERT_TRUE(dir.mkdir("bigger-disk"));
    const QString linked = dir.filePath("Quorix");
    // QFile::link takes the target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(dir.filePath("bigger-disk"), linked));
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(linked).has_value());

    QFile real(QDir(linked).filePath("real.caf"));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.close();
    // This file lies outside the linked folder and is reachable from inside only through link.caf.
    QFile secret(dir.filePath("elsewhere.caf"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), QDir(linked).filePath("link.caf")));
    // Opening a pipe for reading normally waits for a writer, and there is none here, so code that
    // simply opened it would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(linked).filePath("pipe.caf")).constData(), 0600), 0);

    // All three names match the pattern, so only the kind of file can leave out the link and the
    // pipe.
    const QFileInfoList listed = regularFilesIn(linked, {"*.caf"});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().fileName(), "real.caf");
    // The result is a raw descriptor that belongs to the caller, hence the close below.
    const auto opened = openRegularFileForReading(QDir(linked).filePath("real.caf"));
    ASSERT_TRUE(opened.has_value()) << opened.error().toStdString();
    ::close(*opened);
    for (const char* name : {"link.caf", "pipe.caf"}) {
        const auto refused = openRegularFileForReading(QDir(linked).filePath(name));
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), QString(name) + " is not a regular file");
    }
}

// The temporary folder lies in a place of ours ($XDG_RUNTIME_DIR); were that place shared, a link
// or folder another user put at our name must not be used.
TEST(PrivateDirectory, TheTemporaryFolderRefusesWhatAnotherUserPutInItsPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a link or folder of another user needs root";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Keeps "not set" apart from "set to nothing", so that the variable can be put back exactly as
    // it was.
    const std::optional<QByteArray> previous =
        qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional(qgetenv("XDG_RUNTIME_DIR")) : std::nullopt;
    // A guard, because a failing ASSERT returns from the test early and later tests would
    // otherwise see the changed variable.
    const auto restore = qScopeGuard([&] {
        if (previous) qputenv("XDG_RUNTIME_DIR", *previous);
        else qunsetenv("XDG_RUNTIME_DIR");
    });
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString ours = AppPaths::temporaryDirectory();
    // Only the path is worked out here and no folder is made; otherwise the symlink below would
    // fail because the name is taken.
    ASSERT_EQ(ours, QDir(runtime.path()).filePath("Quorix"));
    const QString decoy = QDir(runtime.path()).filePath("decoy");
    // The decoy belongs to us, so the first refusal can only come from the owner of the link.
    ASSERT_TRUE(QDir().mkdir(decoy));
    ASSERT_EQ(::symlink(QFile::encodeName(decoy).constData(), QFile::encodeName(ours).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(ours).constData(), 65534, 65534), 0);
    // Turns a success into a text as well, so that a folder wrongly accepted shows up as "(used)"
    // in the failure message.
    auto refusal = [&] {
        const auto made = AppPaths::ensurePrivateDirectory(ours);
        return made ? QString("(used)") : made.error();
    };
    EXPECT_EQ(refusal(), ours + " is a link made by another user");
    // Removes the link itself and not the decoy, which frees the name for a real folder.
    ASSERT_TRUE(QFile::remove(ours));
    ASSERT_TRUE(QDir().mkdir(ours));
    ASSERT_EQ(::chown(QFile::encodeName(ours).constData(), 65534, 65534), 0);
    EXPECT_EQ(refusal(), ours + " belongs to another user");
}

TEST(AtomicWrite, ReplacesWholeFile) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("x.json");
    ASSERT_TRUE(writeFileAtomically(path, "[1,2,3]").has_value());
    // The second text is shorter, so any bytes left over from "[1,2,3]" would show.
    ASSERT_TRUE(writeFileAtomically(path, "[]").has_value());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[]"));
    // The parent folder is missing, and the write fails rather than creating it.
    EXPECT_FALSE(writeFileAtomically(QDir(root.path()).filePath("missing/x.json"), "{}").has_value());
}

class AtomicWriteOnAFullDisk : public ::testing::TestWithParam<std::string> {};

// The disk is full when a file is replaced: the write fails and the file keeps what it held
// (never an empty or cut-off file in its place); once there is space the write goes through.
TEST_P(AtomicWriteOnAFullDisk, FailsAndKeepsThePreviousFile) {
    const auto disk = test::makeFillingDisk(GetParam());
    if (disk->folder().isEmpty()) GTEST_SKIP() << disk->skipReason();
    const QString path = QDir(disk->folder()).filePath("ranges.json");
    ASSERT_TRUE(writeFileAtomically(path, "[1,2,3]").has_value());
    const QByteArray longer(5000, '7');

    // The file already exists when the space runs out, so this is a replacement and not a first
    // write.
    ASSERT_TRUE(disk->fill(path));
    EXPECT_FALSE(writeFileAtomically(path, longer).has_value());
    // Space is given back before the checks, because the second write below needs it.
    disk->free();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("[1,2,3]"));
    EXPECT_EQ(QDir(disk->folder()).entryList(QDir::Files), QStringList{"ranges.json"}) << "no temporary file is left";

    ASSERT_TRUE(writeFileAtomically(path, longer).has_value());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), longer);
}

// The value picks the kind of disk and also ends the test's name, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Disks, AtomicWriteOnAFullDisk, ::testing::Values("tmpfs", "fileSizeLimit"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorix
