#pragma once

#include "capture/clocked_serial_queue.h"
#include "supervision/mic_content_evaluation.h"

#include <functional>
#include <memory>

namespace quorix {

// Every 30 seconds, on a queue of its own ("com.quorix.mic-content-health", timed by
// Clock::shared()), looks at the heartbeats for a microphone that calls back but saves no sound,
// and reports it once per capture session (onIncident) and, when it has lasted long enough to
// matter, asks for attention (onAttention). Both callbacks run on the monitor's queue.
class MicContentMonitor {
public:
    using IncidentHandler = std::function<void(const QDateTime& now, const HeartbeatSnapshot&, MicContentIssue)>;
    using AttentionHandler = std::function<void(MicContentIssue)>;

    static constexpr double kInterval = 30;

    MicContentMonitor(AudioHeartbeatStore& store, IncidentHandler onIncident, AttentionHandler onAttention);
    // Ends the queue's thread first, so a released monitor evaluates no more.
    ~MicContentMonitor();
    MicContentMonitor(const MicContentMonitor&) = delete;
    MicContentMonitor& operator=(const MicContentMonitor&) = delete;

    // From any thread; only enqueue work. start() twice keeps one timer.
    void start();
    void stop();
    void rearmAttention();
    // Runs the evaluations that are due on Clock::shared() and waits for them (tests, after
    // moving a ManualClock).
    void runDueWork();
    // One evaluation; on the queue only.
    void evaluate(const QDateTime& now);

private:
    void schedule();

    AudioHeartbeatStore& store_;
    IncidentHandler onIncident_;
    AttentionHandler onAttention_;
    MicContentMonitorState state_;                            // queue only
    std::shared_ptr<ClockedSerialQueue::WorkItem> timer_;    // queue only
    ClockedSerialQueue queue_{QStringLiteral("com.quorix.mic-content-health")};
};

}  // namespace quorix
