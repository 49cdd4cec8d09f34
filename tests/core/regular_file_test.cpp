// Files are listed and read without ever blocking and without reading more than asked for: a pipe,
// socket or link among our files is left out of a listing and refused at once by an open, and a
// file over a reader's limit is refused from its size without being read.
#include "core/regular_file.h"

#include "support/core_application.h"
#include "support/named_pipe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorix {
namespace {

// Gives each test a fresh folder with two regular files, one of them hidden, and one of each kind
// that must be told apart from them: a pipe, a socket, a folder, a link to a file and a link to
// the pipe. The .caf ending is shared by all but the hidden file, so a name filter alone cannot
// separate them.
class RegularFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        write("segment.caf", "audio");
        write(".hidden.json", "{}");
        ASSERT_TRUE(pipe.isMade());
        ASSERT_TRUE(QFile::link(path("segment.caf"), path("link.caf")));
        ASSERT_TRUE(QFile::link(path("pipe.caf"), path("link-to-pipe.caf")));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.caf")));
        // Binding a local socket to a path creates a socket file there, which is the entry the
        // tests need. Nothing ever listens on it.
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = native("socket.caf");
        // Strictly less, so at least one byte of the zeroed sun_path stays free as the terminator
        // after the copy.
        ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof(address.sun_path));
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion stopped SetUp, so the descriptor may
        // still be -1.
        if (socket_ >= 0) ::close(socket_);
    }

    QString path(const char* name) const { return QDir(dir.path()).filePath(QLatin1String(name)); }
    // System calls take the path as bytes in the encoding of the file system, not as a QString.
    QByteArray native(const char* name) const { return QFile::encodeName(path(name)); }
    void write(const char* name, const QByteArray& bytes) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Must stay declared before pipe, whose initialiser uses the path of this folder.
    QTemporaryDir dir;
    // No writer: a plain open of it waits for one for good.
    const test::NamedPipe pipe{QDir(dir.path()).filePath(QStringLiteral("pipe.caf"))};
    int socket_ = -1;
};

TEST_F(RegularFiles, AListingTakesRegularFilesOnly) {
    QStringList names;
    for (const QFileInfo& entry : regularFilesIn(dir.path())) names.append(entry.fileName());
    // Sorted so that the comparison does not depend on the order in which the folder is read.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden.json"), QStringLiteral("segment.caf")}));

    names.clear();
    // Six entries match *.caf and only segment.caf is a regular file. Even link.caf is left out,
    // although it leads to one.
    for (const QFileInfo& entry : regularFilesIn(dir.path(), {QStringLiteral("*.caf")})) names.append(entry.fileName());
    EXPECT_EQ(names, QStringList{QStringLiteral("segment.caf")});
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(regularFilesIn(path("nowhere")).isEmpty());
}

TEST_F(RegularFiles, AnOpenRefusesAnythingElseAtOnce) {
    // LastLink decides what happens when the path itself is a link. link.caf is refused in one
    // mode and read in the other, while following link-to-pipe.caf still ends in a refusal,
    // because the target is checked as well. A missing file carries the system's own error text.
    const struct {
        const char* name;
        LastLink lastLink;
        const char* error;  // nothing: read
    } cases[] = {
        {"pipe.caf", LastLink::refused, "pipe.caf is not a regular file"},
        {"pipe.caf", LastLink::followed, "pipe.caf is not a regular file"},
        {"socket.caf", LastLink::refused, "socket.caf is not a regular file"},
        {"link.caf", LastLink::refused, "link.caf is not a regular file"},
        {"link.caf", LastLink::followed, nullptr},
        {"link-to-pipe.caf", LastLink::followed, "link-to-pipe.caf is not a regular file"},
        {"folder.caf", LastLink::followed, "folder.caf is not a regular file"},
        {"missing.caf", LastLink::refused, "missing.caf: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.lastLink == LastLink::followed ? ", link followed" : ""));
        std::optional<std::expected<int, QString>> opened;
        std::optional<std::expected<QByteArray, QString>> read;
        // Both calls run inside the helper, which is given the pipe, because an open that waited
        // for a writer would otherwise hang the whole test.
        ASSERT_TRUE(test::endsWithoutWaitingOnPipes(
            [&] {
                opened = openRegularFileForReading(path(c.name), c.lastLink);
                read = readRegularFile(path(c.name), 1024, c.lastLink);
            },
            {&pipe}));
        // The first star unwraps the optional and the second the expected, which leaves the
        // descriptor. It belongs to the caller and is closed before the assertions, as a failing
        // ASSERT would return early and leak it.
        if (*opened) ::close(**opened);
        if (!c.error) {
            EXPECT_TRUE(opened->has_value());
            EXPECT_EQ(*read, QByteArray("audio"));
            continue;
        }
        ASSERT_FALSE(opened->has_value());
        EXPECT_EQ(opened->error(), QLatin1String(c.error));
        ASSERT_FALSE(read->has_value());
        EXPECT_EQ(read->error(), QLatin1String(c.error));
    }

    const auto opened = openRegularFileForReading(path("segment.caf"));
    ASSERT_TRUE(opened.has_value()) << opened.error().toStdString();
    char bytes[8] = {};
    // The zeroed buffer has room for 8 bytes and the file holds 5, so a zero follows the text and
    // QByteArray can find its end.
    EXPECT_EQ(::read(*opened, bytes, sizeof(bytes)), 5);
    EXPECT_EQ(QByteArray(bytes), QByteArray("audio"));
    // The caller must get an ordinary blocking descriptor, whatever flags were used to open it
    // without waiting.
    EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec keeps the descriptor from being inherited by programs this process starts.
    EXPECT_NE(::fcntl(*opened, F_GETFD) & FD_CLOEXEC, 0);
    ::close(*opened);
    // The limit is inclusive: a file of 2 bytes is read with a limit of 2.
    EXPECT_EQ(readRegularFile(path(".hidden.json"), 2), QByteArray("{}"));
}

// A file over the reader's limit is refused from its size, however large (a sparse file claiming
// 100 MB reads nothing); one that is larger than its size said (a file growing, or one of /proc
// that gives no size) is read no further than one byte past the limit.
TEST_F(RegularFiles, AReadTakesNoMoreThanItsLimit) {
    const qint64 limit = 64 * 1024;
    // These two files hold 65536 and 65537 bytes, one on each side of the boundary.
    write("at-limit.json", QByteArray(limit, ' '));
    write("over-limit.json", QByteArray(limit + 1, ' '));
    write("empty.json", {});
    {
        // The inner scope closes the file before it is read. Resizing sets its size without
        // writing any data.
        QFile sparse(path("sparse.json"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(100LL * 1024 * 1024));
    }
    const QString maps = QStringLiteral("/proc/self/maps");
    // The last two cases rest on this: a size of 0 passes a check against the limit, so only
    // counting the bytes during the read can refuse the file.
    ASSERT_EQ(QFileInfo(maps).size(), 0) << "a file of /proc gives no size";
    // Negative markers cannot be mistaken for a real byte count, and 0 has to stay free for the
    // empty file.
    constexpr qint64 kRefused = -1;
    constexpr qint64 kSomething = -2;  // more than the 0 bytes its size gives
    // The same maps file appears twice. With a limit of 16 it must be refused while being read,
    // and with 16 MB it must be returned whole, although its length is not known beforehand.
    const struct {
        const char* name;
        QString path;
        qint64 limit;
        qint64 bytes;
    } cases[] = {
        {"at the limit", path("at-limit.json"), limit, limit},
        {"one byte over", path("over-limit.json"), limit, kRefused},
        {"empty", path("empty.json"), limit, 0},
        {"sparse, 100 MB", path("sparse.json"), limit, kRefused},
        {"no size given, more than the limit", maps, 16, kRefused},
        {"no size given, within the limit", maps, 16 * 1024 * 1024, kSomething},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readRegularFile(c.path, c.limit);
        if (c.bytes == kRefused) {
            ASSERT_FALSE(read.has_value()) << read->size();
            // The message names the file without its folder and gives the limit, for example
            // "over-limit.json is larger than 65536 bytes".
            EXPECT_EQ(read.error(), QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(c.path).fileName()).arg(c.limit));
            continue;
        }
        ASSERT_TRUE(read.has_value()) << read.error().toStdString();
        // The length of the maps file varies from run to run, so the test asks just for some
        // content instead of an exact count.
        if (c.bytes == kSomething) {
            EXPECT_FALSE(read->isEmpty());
        } else {
            EXPECT_EQ(read->size(), c.bytes);
        }
    }
}

}  // namespace
}  // namespace quorix
