#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>

namespace quorix {

// Why a round trip to the sound server ended without an answer.
enum class PulseError {
    unreachable,  // no server to connect to, or it refused or dropped the connection
    timedOut,     // the server did not answer within the connection's time limit
    failed,       // the server answered with an error, or the request could not be made
    wrongThread,  // called on the connection's own loop thread, where it would wait for itself
};

QString description(PulseError error);

// How long a connection waits for the server: to connect, and for each operation.
struct PulseLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds operation{3000};
};

// One client connection to the sound server with its own threaded main loop. Every callback of
// this connection runs on that loop's thread with the loop lock held.
//
// Every wait is bounded: connecting and each operation give up after their time limit with
// PulseError::timedOut, so no caller blocks for good on a server that stopped answering. The
// synchronous helpers must never be called on the loop's own thread (they then fail at once).
//
// A connection that the server drops is made again by the next ensureConnected(); the
// subscription given to subscribe() is renewed on every new connection.
class PulseConnection {
public:
    explicit PulseConnection(QString clientName, PulseLimits limits = PulseLimits{});
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Keeps the current connection while it is ready; otherwise connects again and subscribes
    // again. Never call it with the loop locked.
    std::expected<void, PulseError> ensureConnected();
    // Connects from scratch (a connection that exists is closed first). A failed attempt leaves
    // no loop thread behind.
    std::expected<void, PulseError> connect();
    // Disconnects and stops the loop. Must not be called on the loop thread.
    void close();

    // Subscribes this connection, and every later one, to the events in `mask`. `prepare` (may
    // be empty) runs before each subscription, off the loop thread on a ready connection, to read
    // the state the events will be compared with.
    std::expected<void, PulseError> subscribe(pa_subscription_mask_t mask, pa_context_subscribe_cb_t callback,
                                              void* userdata, std::function<void()> prepare = {});
    // Called on the loop thread, lock held, when a ready connection fails or the server ends it.
    void setConnectionLostHandler(std::function<void()> handler);

    bool isReady() const;
    // A loop exists (the last connection attempt succeeded); lock() needs one.
    bool hasLoop() const { return mainloop_ != nullptr; }
    bool inLoopThread() const;
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    const PulseLimits& limits() const { return limits_; }
    // The last error of the context as a negative status.
    int lastStatus() const;
    QString lastErrorText() const;

    // Runs `start` with the loop locked; `start` returns an operation whose callbacks call
    // signal(). Waits until the operation is done, the context fails or the time limit passes
    // (the operation is then cancelled).
    std::expected<void, PulseError> runOperation(const std::function<pa_operation*(pa_context*)>& start);
    // With the loop locked: waits until `done()` holds, the context fails or the operation time
    // limit passes. `done` is asked with the lock held after every wake-up.
    std::expected<void, PulseError> waitLockedUntil(const std::function<bool()>& done);
    // Wakes a thread waiting in one of the waits above; for callbacks.
    void signal();
    // With the loop locked: waits for the next signal, without a time limit. Prefer waitLockedUntil().
    void waitLocked();

    void lock();
    void unlock();

private:
    struct Subscription {
        pa_subscription_mask_t mask = PA_SUBSCRIPTION_MASK_NULL;
        pa_context_subscribe_cb_t callback = nullptr;
        void* userdata = nullptr;
        std::function<void()> prepare;
    };

    std::expected<void, PulseError> openAndWait();
    std::expected<void, PulseError> subscribeNow();
    void closeLoop();
    static void onContextState(pa_context* context, void* userdata);

    QString clientName_;
    PulseLimits limits_;
    // Serialises connecting, closing and subscribing between the threads that share this connection.
    std::recursive_mutex connectMutex_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool wasReady_ = false;  // loop thread only
    std::function<void()> connectionLost_;
    Subscription subscription_;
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
