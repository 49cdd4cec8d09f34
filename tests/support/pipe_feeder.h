#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorix::test {

// Writes float samples into the FIFO of a sound server's pipe source at real-time pace, for as
// long as the object lives: silence, except the clip once after play(), or the clip over and over
// while repeat(true) holds (going on where it stopped last time).
class PipeFeeder {
public:
    PipeFeeder(QString fifo, std::vector<float> clip, int rate)
        : fifo_(std::move(fifo)), clip_(std::move(clip)), blockSamples_(static_cast<std::size_t>(rate / 50)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PipeFeeder() {
        stop_ = true;
        thread_.join();
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    // Starts the clip with the next block; returns the wall-clock time its first sample is written
    // (or, when the source is not read within two seconds, the time play() gave up waiting).
    QDateTime play() {
        playing_ = true;
        for (int i = 0; i < 200 && !started_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return QDateTime::fromMSecsSinceEpoch(started_ ? startedAtMs_.load() : QDateTime::currentMSecsSinceEpoch(),
                                              Qt::UTC);
    }
    bool finished() const { return position_.load() >= clip_.size(); }
    void repeat(bool on) { repeating_ = on; }

private:
    void run() {
        // Non-blocking: once capture stops, the server suspends the source and stops reading.
        const int fd = ::open(QFile::encodeName(fifo_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        constexpr auto kBlock = std::chrono::milliseconds(20);
        auto due = std::chrono::steady_clock::now();
        std::vector<float> block(blockSamples_);
        std::size_t repeated = 0;
        while (!stop_) {
            std::fill(block.begin(), block.end(), 0.0f);
            if (repeating_ && !clip_.empty()) {
                for (float& sample : block) {
                    sample = clip_[repeated];
                    repeated = (repeated + 1) % clip_.size();
                }
            } else if (playing_) {
                if (!started_) {
                    startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
                    started_ = true;
                }
                std::size_t at = position_;
                for (std::size_t i = 0; i < blockSamples_ && at < clip_.size(); ++i) block[i] = clip_[at++];
                position_ = at;
            }
            const char* data = reinterpret_cast<const char*>(block.data());
            std::size_t left = block.size() * sizeof(float);
            while (left > 0 && !stop_) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0 && errno == EAGAIN) {
                    pollfd waiting{fd, POLLOUT, 0};
                    ::poll(&waiting, 1, 20);
                    continue;
                }
                if (written <= 0) break;
                data += written;
                left -= static_cast<std::size_t>(written);
            }
            due += kBlock;
            std::this_thread::sleep_until(due);
        }
        ::close(fd);
    }

    QString fifo_;
    std::vector<float> clip_;
    std::size_t blockSamples_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> repeating_{false};
    std::atomic<bool> started_{false};
    std::atomic<qint64> startedAtMs_{0};
    std::atomic<std::size_t> position_{0};
    std::thread thread_;
};

}  // namespace quorix::test
