// Our folders are listed and read without ever blocking: a pipe, socket or link among our files is
// left out of a listing and refused at once by an open.
#include "core/regular_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorix {
namespace {

class RegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write("segment.caf", "audio");
        write(".hidden.json", "{}");
        ASSERT_EQ(::mkfifo(native("pipe.caf").constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(path("segment.caf"), path("link.caf")));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.caf")));
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = native("socket.caf");
        ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof(address.sun_path));
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
    }

    QString path(const char* name) const { return QDir(dir.path()).filePath(QLatin1String(name)); }
    QByteArray native(const char* name) const { return QFile::encodeName(path(name)); }
    void write(const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    int socket_ = -1;
};

TEST_F(RegularFiles, AListingTakesRegularFilesOnly) {
    QStringList names;
    for (const QFileInfo& entry : regularFilesIn(dir.path())) names.append(entry.fileName());
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden.json"), QStringLiteral("segment.caf")}));

    names.clear();
    for (const QFileInfo& entry : regularFilesIn(dir.path(), {QStringLiteral("*.caf")})) names.append(entry.fileName());
    EXPECT_EQ(names, QStringList{QStringLiteral("segment.caf")});
    EXPECT_TRUE(regularFilesIn(path("nowhere")).isEmpty());
}

TEST_F(RegularFiles, AnOpenRefusesAnythingElseAtOnce) {
    const struct {
        const char* name;
        const char* error;
    } refused[] = {
        {"pipe.caf", "pipe.caf is not a regular file"},      // no writer: a plain open would wait for one
        {"socket.caf", "socket.caf is not a regular file"},
        {"link.caf", "link.caf is not a regular file"},
        {"folder.caf", "folder.caf is not a regular file"},
        {"missing.caf", "missing.caf: No such file or directory"},
    };
    for (const auto& c : refused) {
        const auto opened = openRegularFileForReading(path(c.name));
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(opened.error(), QLatin1String(c.error)) << c.name;
        const auto read = readRegularFile(path(c.name));
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), QLatin1String(c.error)) << c.name;
    }

    const auto opened = openRegularFileForReading(path("segment.caf"));
    ASSERT_TRUE(opened.has_value()) << opened.error().toStdString();
    char bytes[8] = {};
    EXPECT_EQ(::read(*opened, bytes, sizeof(bytes)), 5);
    EXPECT_EQ(QByteArray(bytes), QByteArray("audio"));
    EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(*opened, F_GETFD) & FD_CLOEXEC, 0);
    ::close(*opened);
    EXPECT_EQ(readRegularFile(path(".hidden.json")), QByteArray("{}"));
}

}  // namespace
}  // namespace quorix
