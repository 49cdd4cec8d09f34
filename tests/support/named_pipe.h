#pragma once

#include "support/event_loop.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <fcntl.h>
#include <initializer_list>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix::test {

// A named pipe (FIFO) with no writer, put where the code under test expects one of its files: a
// plain open of it waits for a writer for good. On a wrong outcome the test lets a reader stuck in
// such an open go on (releaseReaders), so it fails instead of hanging; the pipe is removed with the
// object, after letting go any reader still waiting.
class NamedPipe {
public:
    explicit NamedPipe(QString path) : path_(std::move(path)) {
        made_ = ::mkfifo(QFile::encodeName(path_).constData(), 0600) == 0;
    }
    ~NamedPipe() {
        releaseReaders();
        if (made_) QFile::remove(path_);
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool isMade() const { return made_; }
    const QString& path() const { return path_; }

    // Opens the writing end and closes it again: readers waiting in their open go on and read an
    // end of file. Does nothing when no reader waits (the open then fails at once).
    void releaseReaders() const {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    QString path_;
    bool made_ = false;
};

// Runs `work` on a thread of its own while the event loop turns; true once it ended. When it has
// not ended within `milliseconds` (it waits in opening one of `pipes`), the pipes let their
// readers go until it ends, and the answer is false.
template <typename Work>
bool endsWithoutWaitingOnPipes(Work work, std::initializer_list<const NamedPipe*> pipes, int milliseconds = 20'000) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); }, milliseconds);
    while (!done) {
        for (const NamedPipe* pipe : pipes) pipe->releaseReaders();
        std::this_thread::yield();
    }
    worker.join();
    return ended;
}

}  // namespace quorix::test
