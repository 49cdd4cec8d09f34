#pragma once

#include "supervision/audio_heartbeat_store.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

namespace quorix {

// What is wrong with a microphone that keeps calling back but saves no sound.
enum class MicContentIssue { silence, writeFailure };

// The monitor's memory between evaluations: which capture session its two flags belong to.
struct MicContentMonitorState {
    std::optional<std::uint64_t> lastSession;
    bool incidentLogged = false;
    bool attentionRequested = false;
};

// What one evaluation asks for; both at most once per capture session.
struct MicContentVerdict {
    std::optional<MicContentIssue> incident;   // call onIncident with this issue
    std::optional<MicContentIssue> attention;  // call onAttention with this issue
};

// One evaluation of the microphone content at `now`: updates `state` and says which callbacks to
// call. An incident needs 60 s without saved content while callbacks still arrive; attention needs
// 120 s and either failing saves or system-audio content in the last 60 s.
MicContentVerdict evaluateMicContent(MicContentMonitorState& state, const HeartbeatSnapshot& snapshot,
                                     const QDateTime& now);

// Whether an attention request still holds on the main thread: capture runs, 120 s without content
// since its start, and failing saves or recent system-audio content.
bool micContentAttentionConfirmed(const HeartbeatSnapshot& snapshot, MicContentIssue issue, const QDateTime& now);

// At most two microphone restarts in any rolling hour.
class MicMonitorRestartBudget {
public:
    // Whether one more restart is allowed at `now`; records it when it is.
    bool consume(const QDateTime& now);

private:
    std::vector<QDateTime> requests_;
};

}  // namespace quorix
