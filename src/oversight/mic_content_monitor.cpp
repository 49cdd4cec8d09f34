/*
 * Checks microphone heartbeats on a serial queue and passes the verdict to two callbacks. A
 * one-shot timer drives it: each firing evaluates, then arms the next. timer_ and state_ need no
 * lock because start(), stop() and rearmAttention() only enqueue the work that touches them.
 */
#include "oversight/mic_content_monitor.h"

#include "core/clock.h"

namespace quorix {

MicContentMonitor::MicContentMonitor(AudioHeartbeatStore& store, IncidentHandler onIncident,
                                     AttentionHandler onAttention)
    : store_(store), onIncident_(std::move(onIncident)), onAttention_(std::move(onAttention)) {}

MicContentMonitor::~MicContentMonitor() { queue_.stop(); }

void MicContentMonitor::start() {
    queue_.async([this] {
        if (timer_) return;
        schedule();
    });
}

void MicContentMonitor::schedule() {
    timer_ = queue_.after(kInterval, [this] {
        // The fired item is dropped first; schedule() below puts a new one in its place, so the
        // next interval starts after the evaluation.
        timer_.reset();
        evaluate(Clock::shared()->now());
        schedule();
    });
}

void MicContentMonitor::stop() {
    queue_.async([this] {
        if (timer_) timer_->cancel();
        timer_.reset();
    });
}

void MicContentMonitor::rearmAttention() {
    queue_.async([this] { state_.attentionRequested = false; });
}

void MicContentMonitor::runDueWork() {
    queue_.sync([this] { queue_.runDueWork(); });
}

void MicContentMonitor::evaluate(const QDateTime& now) {
    const HeartbeatSnapshot snapshot = store_.snapshot();
    const MicContentVerdict verdict = evaluateMicContent(state_, snapshot, now);
    if (verdict.incident && onIncident_) onIncident_(now, snapshot, *verdict.incident);
    if (verdict.attention && onAttention_) onAttention_(*verdict.attention);
}

}  // namespace quorix
