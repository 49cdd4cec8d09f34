#include "core/app_paths.h"
#include "core/reference_date.h"
#include "support/filling_disk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorix {
namespace {

TEST(ReferenceDate, RoundTripsAndAnchorsAt2001) {
    const QDateTime anchor(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(toReferenceSeconds(anchor), 0.0);
    const QDateTime later(QDate(2026, 12, 16), QTime(21, 53, 50, 250), Qt::UTC);
    EXPECT_EQ(fromReferenceSeconds(toReferenceSeconds(later)), later);
    EXPECT_EQ(fromReferenceSeconds(-1.5), anchor.addMSecs(-1500));
}

TEST(PrivateDirectory, IsCreatedWithOwnerOnlyMode) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("a/b/Quorix");
    ASSERT_TRUE(AppPaths::ensurePrivateDirectory(path).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(PrivateDirectory, RefusesAFileOrALinkInItsPlace) {
    QTemporaryDir root;
    const QString file = QDir(root.path()).filePath("plain");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(AppPaths::ensurePrivateDirectory(file).has_value());

    const QString link = QDir(root.path()).filePath("link");
    ASSERT_TRUE(QFile::link(root.path(), link));
    EXPECT_FALSE(AppPaths::ensurePrivateDirectory(link).has_value());
}

TEST(AtomicWrite, ReplacesWholeFile) {
    QTemporaryDir root;
    const QString path = QDir(root.path()).filePath("x.json");
    ASSERT_TRUE(writeFileAtomically(path, "[1,2,3]").has_value());
    ASSERT_TRUE(writeFileAtomically(path, "[]").has_value());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[]"));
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

    ASSERT_TRUE(disk->fill(path));
    EXPECT_FALSE(writeFileAtomically(path, longer).has_value());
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

INSTANTIATE_TEST_SUITE_P(Disks, AtomicWriteOnAFullDisk, ::testing::Values("tmpfs", "fileSizeLimit"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorix
