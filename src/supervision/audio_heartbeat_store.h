#pragma once

#include <QDateTime>

#include <cstdint>
#include <mutex>
#include <optional>

namespace quorix {

// A copy of the heartbeat record taken in one piece; times that were never stamped are absent.
struct HeartbeatSnapshot {
    std::optional<QDateTime> mic;
    std::optional<QDateTime> micRunStarted;
    std::optional<QDateTime> micWriteSuccess;
    std::optional<QDateTime> micWriteFailure;
    std::optional<QDateTime> micCallback;
    std::optional<QDateTime> system;
    std::optional<QDateTime> systemContent;
    std::optional<QDateTime> captureStarted;
    bool capturing = false;
    std::uint64_t session = 0;
};

// The process-wide record of capture heartbeats. Capture's audio threads stamp it; supervision
// reads it. Every operation holds the lock only for one assignment or one copy, allocates nothing
// and calls nothing out, so an audio thread never waits on anything but another stamp.
// Times are stored as seconds since 2001-01-01 00:00:00 UTC, 0 meaning never.
class AudioHeartbeatStore {
public:
    static AudioHeartbeatStore& shared();

    void recordMicWriteSuccess(const QDateTime& at);
    // Moves the start of the current content run when the previous content is unset, lies after
    // `at`, or more than one second before it; then stamps `mic`.
    void recordMicContent(const QDateTime& at);
    void recordMicWriteFailure(const QDateTime& at);
    void recordMicCallback(const QDateTime& at);
    void recordSystemCallback(const QDateTime& at);
    void recordSystemContent(const QDateTime& at);
    // Kept under a lock of its own.
    void recordSystemWriteFailure(const QDateTime& at);
    void markCaptureStarted(const QDateTime& at);
    void markCaptureStopped();

    HeartbeatSnapshot snapshot() const;
    std::optional<QDateTime> systemWriteFailure() const;

    // Returns the store to its initial state (a fresh process); used by tests of the writers.
    void resetForTesting();

private:
    struct Record {
        double mic = 0;
        double micRunStarted = 0;
        double micWriteSuccess = 0;
        double micWriteFailure = 0;
        double micCallback = 0;
        double system = 0;
        double systemContent = 0;
        double captureStarted = 0;
        bool capturing = false;
        std::uint64_t session = 0;
    };

    // Writes one time stamp of the record under the lock.
    void stamp(double Record::*field, const QDateTime& at);

    mutable std::mutex lock_;
    Record record_;
    mutable std::mutex systemWriteFailureLock_;
    double systemWriteFailure_ = 0;
};

}  // namespace quorix
