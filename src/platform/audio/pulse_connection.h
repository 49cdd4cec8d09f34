#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <functional>

namespace quorix {

// One client connection to the sound server with its own threaded main loop. Every callback of
// this connection runs on that loop's thread with the loop lock held.
//
// The synchronous helpers lock the loop, start one operation and wait for it; they must never be
// called on the loop's own thread (they then fail at once).
class PulseConnection {
public:
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts the loop and connects; blocks until the context is ready or failed. A failed
    // attempt is closed again; calling it on a connection closes that connection first.
    bool connect(const QString& clientName, QString* error);
    // Disconnects and stops the loop. Must not be called on the loop thread.
    void close();

    bool isReady() const;
    bool inLoopThread() const;
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    // The last error of the context as a negative status.
    int lastStatus() const;
    QString lastErrorText() const;

    // Runs `start` with the loop locked; `start` returns an operation whose callbacks call
    // signal(). Waits until the operation is done. False when it could not be started or the
    // context failed meanwhile.
    bool runOperation(const std::function<pa_operation*(pa_context*)>& start);
    // Wakes a thread waiting in runOperation() or waitLocked(); for callbacks.
    void signal();
    // With the loop locked: waits for the next signal.
    void waitLocked();

    void lock();
    void unlock();

private:
    bool openAndWait(const QString& clientName, QString* error);
    static void onContextState(pa_context* context, void* userdata);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Holds the loop lock of a connection for one scope.
class PulseLock {
public:
    explicit PulseLock(PulseConnection& connection) : connection_(connection) { connection_.lock(); }
    ~PulseLock() { connection_.unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    PulseConnection& connection_;
};

// Hands every readable fragment of a float32 record stream to `chunk(samples, count)`, where samples
// is null for a hole in the stream (count samples of silence), and drops it. Runs on the loop thread.
template <typename Chunk>
void readFloatFragments(pa_stream* stream, Chunk&& chunk) {
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        chunk(static_cast<const float*>(data), bytes / sizeof(float));
        pa_stream_drop(stream);
    }
}

}  // namespace quorix
