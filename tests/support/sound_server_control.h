#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorix::test {

// Runs pactl against the sound server of the test run and returns what it printed, trimmed
// (empty when it failed or did not finish within ten seconds).
inline QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A turn on the sound server of the test run. Tests that load modules on it or change its
// defaults take turns, across test processes, through one lock file in XDG_RUNTIME_DIR. The turn
// is held from take() until release() or the end of the object.
class SoundServerTurn {
public:
    SoundServerTurn() = default;
    ~SoundServerTurn() { release(); }
    SoundServerTurn(const SoundServerTurn&) = delete;
    SoundServerTurn& operator=(const SoundServerTurn&) = delete;

    // Waits for the turn; false when the lock file could not be opened or locked.
    bool take() {
        release();
        const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/quorix-capture-pulse-test.lock";
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }

    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace quorix::test
