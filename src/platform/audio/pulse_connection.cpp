/*
 * Runs one PulseAudio client context on its own threaded main loop and turns the library's
 * asynchronous calls into calls that block for a limited time. Connecting builds the loop, the
 * context and the loop thread, then waits for the context to become ready. runOperation() starts a
 * request under the loop lock and sleeps until a callback signals, the context fails or a deadline
 * fires. connectMutex_ orders connecting, closing and subscribing between callers, while the loop
 * lock guards what the loop thread touches; methods that take both take connectMutex_ first.
 */
#include "platform/audio/pulse_connection.h"

#include <pulse/timeval.h>

namespace quorix {

namespace {

// A time event on the loop that wakes the waiting thread once the limit has passed. Made and
// freed with the loop locked; the event fires on the loop thread with the lock held.
class LoopDeadline {
public:
    LoopDeadline(pa_threaded_mainloop* loop, std::chrono::milliseconds limit)
        : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
        // The loop wants a point in time, not a duration, so the limit is added to the current
        // time in microseconds: 3000 ms become 3,000,000.
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
        event_ = api_->time_new(api_, &when, &LoopDeadline::onExpired, this);
    }
    ~LoopDeadline() {
        // Freeing the event before the object goes keeps onExpired() from being called with a
        // dangling userdata pointer.
        if (event_ != nullptr) {
            api_->time_free(event_);
        }
    }
    // The event holds the address of this object, so it must stay where it was made.
    LoopDeadline(const LoopDeadline&) = delete;
    LoopDeadline& operator=(const LoopDeadline&) = delete;

    bool expired() const { return expired_; }

private:
    static void onExpired(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
        auto* self = static_cast<LoopDeadline*>(userdata);
        // Set before the signal, because the woken thread tells a timeout from other wake-ups by
        // reading this flag. The 0 below keeps the loop thread from waiting until the signal has
        // been accepted.
        self->expired_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool expired_ = false;
};

}  // namespace

QString description(PulseError error) {
    switch (error) {
    case PulseError::unreachable: return QStringLiteral("The sound server is not reachable");
    case PulseError::timedOut: return QStringLiteral("The sound server did not answer in time");
    case PulseError::failed: return QStringLiteral("The sound server refused the request");
    case PulseError::wrongThread: return QStringLiteral("A sound-server request was made on its own loop thread");
    }
    return QStringLiteral("The sound server refused the request");
}

PulseConnection::PulseConnection(QString clientName, PulseLimits limits)
    : clientName_(std::move(clientName)), limits_(limits) {}

// Closing waits for the loop thread to end, so the connection must not be destroyed on that
// thread.
PulseConnection::~PulseConnection() { close(); }

std::expected<void, PulseError> PulseConnection::ensureConnected() {
    // Held over both the check and the connect: a second thread that found the connection gone
    // waits here and then sees the new one ready.
    std::lock_guard guard(connectMutex_);
    if (isReady()) {
        return {};
    }
    if (auto made = connect(); !made) {
        return made;
    }
    // A subscription belongs to its connection: the listener hears the new connection's events
    // only when it subscribes again.
    if (subscription_.callback != nullptr) {
        return subscribeNow();
    }
    return {};
}

std::expected<void, PulseError> PulseConnection::connect() {
    // ensureConnected() already holds this mutex when it calls here, which works because the mutex
    // is recursive.
    std::lock_guard guard(connectMutex_);
    // The loop and context of the last attempt go first, and a failed attempt leaves no loop
    // thread running.
    closeLoop();
    auto opened = openAndWait();
    if (!opened) {
        // openAndWait() has released the loop lock by now, which stopping the loop requires.
        closeLoop();
    }
    return opened;
}

std::expected<void, PulseError> PulseConnection::openAndWait() {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        return std::unexpected(PulseError::failed);
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quorix");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quorix.app");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), clientName_.toUtf8().constData(),
                                            properties);
    // The context has its own copy of the properties.
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        return std::unexpected(PulseError::failed);
    }
    // Set before the loop thread starts and the context connects, so no state change goes unseen.
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        return std::unexpected(PulseError::failed);
    }
    // The loop thread is running from here on, so the context is used under the lock. The deadline
    // is declared after the lock and therefore freed before it is released.
    PulseLock guard(*this);
    wasReady_ = false;
    // The null server name selects the library's default server, and the flag keeps the library
    // from starting a server when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(PulseError::unreachable);
    }
    LoopDeadline deadline(mainloop_, limits_.connect);
    for (;;) {
        // A wake-up may come from a state change or from the deadline, so the state is read afresh
        // in each round. It is tested before the deadline: a context that became ready just as the
        // limit passed counts as connected.
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return {};
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return std::unexpected(PulseError::unreachable);
        }
        if (deadline.expired()) {
            return std::unexpected(PulseError::timedOut);
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

void PulseConnection::close() {
    std::lock_guard guard(connectMutex_);
    closeLoop();
}

// Does nothing without a loop, so repeated calls are harmless. Callers hold connectMutex_ but not
// the loop lock.
void PulseConnection::closeLoop() {
    if (mainloop_ == nullptr) {
        return;
    }
    if (context_ != nullptr) {
        pa_threaded_mainloop_lock(mainloop_);
        // Disconnecting changes the context's state; with its callback still set, onContextState()
        // would report a deliberate close as a lost connection.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(mainloop_);
    }
    // Stopping joins the loop thread, which needs the lock to finish, so this comes after the
    // unlock. The loop is freed last because the context used its API.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
}

std::expected<void, PulseError> PulseConnection::subscribe(pa_subscription_mask_t mask,
                                                           pa_context_subscribe_cb_t callback, void* userdata,
                                                           std::function<void()> prepare) {
    std::lock_guard guard(connectMutex_);
    // Stored before any attempt and replacing the earlier subscription, so it is kept for a later
    // connection even when connecting fails now.
    subscription_ = Subscription{mask, callback, userdata, std::move(prepare)};
    if (!isReady()) {
        // Renewed by the next ensureConnected().
        return ensureConnected();
    }
    return subscribeNow();
}

std::expected<void, PulseError> PulseConnection::subscribeNow() {
    // Runs before the loop lock is taken, so that it can make blocking requests of its own.
    if (subscription_.prepare) {
        subscription_.prepare();
    }
    {
        // The callback is in place before the server is asked for events, so the first event finds
        // it. The scope ends here because runOperation() takes the lock itself.
        PulseLock guard(*this);
        pa_context_set_subscribe_callback(context_, subscription_.callback, subscription_.userdata);
    }
    struct Outcome {
        PulseConnection* connection;
        bool success = false;
    } outcome{this};
    auto ran = runOperation([&](pa_context* context) {
        return pa_context_subscribe(
            context, subscription_.mask,
            [](pa_context*, int success, void* userdata) {
                auto* o = static_cast<Outcome*>(userdata);
                o->success = success != 0;
                o->connection->signal();
            },
            &outcome);
    });
    if (!ran) {
        return ran;
    }
    // The round trip can complete although the server said no, so the flag from the callback
    // decides too.
    return outcome.success ? std::expected<void, PulseError>{} : std::unexpected(PulseError::failed);
}

void PulseConnection::setConnectionLostHandler(std::function<void()> handler) {
    std::lock_guard guard(connectMutex_);
    // Without a loop there is no thread that could be calling the handler, and no lock to take.
    if (mainloop_ == nullptr) {
        connectionLost_ = std::move(handler);
        return;
    }
    PulseLock loop(*this);
    connectionLost_ = std::move(handler);
}

bool PulseConnection::isReady() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::inLoopThread() const {
    return mainloop_ != nullptr && pa_threaded_mainloop_in_thread(mainloop_);
}

int PulseConnection::lastStatus() const {
    if (context_ == nullptr) {
        return -PA_ERR_BADSTATE;
    }
    const int code = pa_context_errno(context_);
    // A failure must not look like success: an error code of 0 becomes -PA_ERR_UNKNOWN, while 8
    // becomes -8.
    return code == 0 ? -PA_ERR_UNKNOWN : -code;
}

QString PulseConnection::lastErrorText() const {
    return context_ ? QString::fromUtf8(pa_strerror(pa_context_errno(context_))) : QStringLiteral("not connected");
}

std::expected<void, PulseError> PulseConnection::runOperation(const std::function<pa_operation*(pa_context*)>& start) {
    if (inLoopThread()) {
        return std::unexpected(PulseError::wrongThread);
    }
    if (mainloop_ == nullptr) {
        return std::unexpected(PulseError::unreachable);
    }
    PulseLock guard(*this);
    // Checked under the lock, so the context cannot change state between this test and the start
    // of the request.
    if (!isReady()) {
        return std::unexpected(PulseError::unreachable);
    }
    // The lock is held from here until the wait releases it, so the answer cannot arrive before
    // this thread is ready to notice it.
    pa_operation* operation = start(context_);
    if (operation == nullptr) {
        return std::unexpected(PulseError::failed);
    }
    auto waited = waitLockedUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!waited) {
        // Its callbacks must not run after the caller's reply has gone out of scope.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return waited;
    }
    // An operation also stops running when it is cancelled, for instance because the context
    // failed; only DONE means that it was answered.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done ? std::expected<void, PulseError>{} : std::unexpected(PulseError::failed);
}

std::expected<void, PulseError> PulseConnection::waitLockedUntil(const std::function<bool()>& done) {
    if (inLoopThread()) {
        return std::unexpected(PulseError::wrongThread);
    }
    LoopDeadline deadline(mainloop_, limits_.operation);
    for (;;) {
        // The condition comes first, so an answer that arrives together with a failure or the
        // deadline still counts. Signals are shared by all waits on this loop, which is why a
        // wake-up alone proves nothing.
        if (done()) {
            return {};
        }
        if (!isReady()) {
            return std::unexpected(PulseError::unreachable);
        }
        if (deadline.expired()) {
            return std::unexpected(PulseError::timedOut);
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

void PulseConnection::waitLocked() { pa_threaded_mainloop_wait(mainloop_); }

void PulseConnection::lock() { pa_threaded_mainloop_lock(mainloop_); }

void PulseConnection::unlock() { pa_threaded_mainloop_unlock(mainloop_); }

void PulseConnection::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // Only the step from ready to failed or terminated is reported, and once: a context that fails
    // while still connecting leaves wasReady_ false and stays silent.
    if (state == PA_CONTEXT_READY) {
        self->wasReady_ = true;
    } else if (!PA_CONTEXT_IS_GOOD(state) && self->wasReady_) {
        self->wasReady_ = false;
        if (self->connectionLost_) {
            self->connectionLost_();
        }
    }
    // Wakes openAndWait() and waitLockedUntil(), which read the new state themselves.
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

}  // namespace quorix
