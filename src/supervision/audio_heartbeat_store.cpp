/*
 * Records when capture last showed each sign of life and hands those times out as one consistent
 * copy. Writers convert the date to a number first and lock only to store it; readers copy under
 * the lock and build dates afterwards. The system write failure lives outside the record behind a
 * second lock, so it is not part of a snapshot and has to be asked for separately.
 */
#include "supervision/audio_heartbeat_store.h"

#include "core/reference_date.h"

namespace quorix {

namespace {

// Zero means never stamped, so a time at or before the reference date also reads as absent.
std::optional<QDateTime> dateOrAbsent(double seconds) {
    if (seconds > 0) {
        return fromReferenceSeconds(seconds);
    }
    return std::nullopt;
}

}  // namespace

// The member pointer picks the field, so plain stamps share one locked write. The new time
// replaces the old one without comparison, even when it is earlier.
void AudioHeartbeatStore::stamp(double Record::*field, const QDateTime& at) {
    const double t = toReferenceSeconds(at);
    std::lock_guard guard(lock_);
    record_.*field = t;
}

AudioHeartbeatStore& AudioHeartbeatStore::shared() {
    // Created on first use and never deleted, so a thread still stamping while the process exits
    // finds it alive.
    static AudioHeartbeatStore* store = new AudioHeartbeatStore();
    return *store;
}

void AudioHeartbeatStore::recordMicWriteSuccess(const QDateTime& at) {
    stamp(&Record::micWriteSuccess, at);
}

void AudioHeartbeatStore::recordMicContent(const QDateTime& at) {
    const double t = toReferenceSeconds(at);
    std::lock_guard guard(lock_);
    // Content at 10.0, 10.5 and 11.4 is one run started at 10.0; content at 12.5 comes 1.1 seconds
    // later and starts a new run there. A gap of exactly 1.0 keeps the run.
    if (record_.mic == 0 || record_.mic > t || t - record_.mic > 1.0) {
        record_.micRunStarted = t;
    }
    record_.mic = t;
}

void AudioHeartbeatStore::recordMicWriteFailure(const QDateTime& at) {
    stamp(&Record::micWriteFailure, at);
}

void AudioHeartbeatStore::recordMicCallback(const QDateTime& at) {
    stamp(&Record::micCallback, at);
}

void AudioHeartbeatStore::recordSystemCallback(const QDateTime& at) {
    stamp(&Record::system, at);
}

void AudioHeartbeatStore::recordSystemContent(const QDateTime& at) {
    stamp(&Record::systemContent, at);
}

void AudioHeartbeatStore::recordSystemWriteFailure(const QDateTime& at) {
    const double t = toReferenceSeconds(at);
    std::lock_guard guard(systemWriteFailureLock_);
    systemWriteFailure_ = t;
}

void AudioHeartbeatStore::markCaptureStarted(const QDateTime& at) {
    const double t = toReferenceSeconds(at);
    std::lock_guard guard(lock_);
    record_.captureStarted = t;
    record_.capturing = true;
    // Stopping raises the number as well, so one start and stop add two, and a reader that
    // compares it with the last value seen notices either change.
    record_.session += 1;
}

void AudioHeartbeatStore::markCaptureStopped() {
    std::lock_guard guard(lock_);
    // The start time stays in the record after a stop, so readers must check this flag before they
    // rely on it.
    record_.capturing = false;
    record_.session += 1;
}

HeartbeatSnapshot AudioHeartbeatStore::snapshot() const {
    Record copy;
    {
        std::lock_guard guard(lock_);
        copy = record_;
    }
    HeartbeatSnapshot s;
    s.mic = dateOrAbsent(copy.mic);
    s.micRunStarted = dateOrAbsent(copy.micRunStarted);
    s.micWriteSuccess = dateOrAbsent(copy.micWriteSuccess);
    s.micWriteFailure = dateOrAbsent(copy.micWriteFailure);
    s.micCallback = dateOrAbsent(copy.micCallback);
    s.system = dateOrAbsent(copy.system);
    s.systemContent = dateOrAbsent(copy.systemContent);
    s.captureStarted = dateOrAbsent(copy.captureStarted);
    s.capturing = copy.capturing;
    s.session = copy.session;
    return s;
}

std::optional<QDateTime> AudioHeartbeatStore::systemWriteFailure() const {
    double copy = 0;
    {
        std::lock_guard guard(systemWriteFailureLock_);
        copy = systemWriteFailure_;
    }
    return dateOrAbsent(copy);
}

// Takes the locks one after the other and never holds both, so the two parts are not cleared in a
// single step.
void AudioHeartbeatStore::resetForTesting() {
    {
        std::lock_guard guard(lock_);
        record_ = Record{};
    }
    std::lock_guard guard(systemWriteFailureLock_);
    systemWriteFailure_ = 0;
}

}  // namespace quorix
