#include "platform/audio/pulse_connection.h"

namespace quorix {

PulseConnection::~PulseConnection() { close(); }

bool PulseConnection::connect(const QString& clientName, QString* error) {
    // A connection is made again after a failure: the loop and context of the last attempt go
    // first, and a failed attempt leaves no loop thread running.
    close();
    if (openAndWait(clientName, error)) {
        return true;
    }
    close();
    return false;
}

bool PulseConnection::openAndWait(const QString& clientName, QString* error) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        if (error) *error = QStringLiteral("could not create the sound-server main loop");
        return false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quorix");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quorix.app");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_),
                                            clientName.toUtf8().constData(), properties);
    pa_proplist_free(properties);
    if (context_ == nullptr) {
        if (error) *error = QStringLiteral("could not create the sound-server context");
        return false;
    }
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        if (error) *error = QStringLiteral("could not start the sound-server main loop");
        return false;
    }
    PulseLock guard(*this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
        return false;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

void PulseConnection::close() {
    if (mainloop_ == nullptr) {
        return;
    }
    if (context_ != nullptr) {
        pa_threaded_mainloop_lock(mainloop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(mainloop_);
    }
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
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
    return code == 0 ? -PA_ERR_UNKNOWN : -code;
}

QString PulseConnection::lastErrorText() const {
    return context_ ? QString::fromUtf8(pa_strerror(pa_context_errno(context_)))
                    : QStringLiteral("not connected");
}

bool PulseConnection::runOperation(const std::function<pa_operation*(pa_context*)>& start) {
    if (mainloop_ == nullptr || inLoopThread()) {
        return false;
    }
    PulseLock guard(*this);
    if (!isReady()) {
        return false;
    }
    pa_operation* operation = start(context_);
    if (operation == nullptr) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && isReady()) {
        pa_threaded_mainloop_wait(mainloop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

void PulseConnection::waitLocked() { pa_threaded_mainloop_wait(mainloop_); }

void PulseConnection::lock() { pa_threaded_mainloop_lock(mainloop_); }

void PulseConnection::unlock() { pa_threaded_mainloop_unlock(mainloop_); }

void PulseConnection::onContextState(pa_context*, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    pa_threaded_mainloop_signal(self->mainloop_, 0);
}

}  // namespace quorix
