/*
 * Checks how microphone trouble is judged from heartbeat snapshots. An evaluation takes a
 * snapshot, the current time and a state kept between calls, and returns an incident and a
 * stronger attention verdict, each either silence or write failure. The state makes a lasting
 * problem report once, until content flows again or the session changes. A separate check confirms
 * an attention verdict against a newer snapshot, and a small budget limits how often the monitor
 * may restart.
 */
#include "supervision/mic_content_evaluation.h"

#include "core/reference_date.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QDateTime kStart = fromReferenceSeconds(800'000'000);
QDateTime at(double seconds) { return kStart.addMSecs(static_cast<qint64>(seconds * 1000)); }

// Capture started at 0 in session 1, the microphone calling back until `now`.
HeartbeatSnapshot capturing(double now) {
    HeartbeatSnapshot s;
    s.capturing = true;
    s.captureStarted = at(0);
    s.micCallback = at(now);
    s.session = 1;
    return s;
}

using Issue = std::optional<MicContentIssue>;
constexpr Issue kNone = std::nullopt;
constexpr Issue kSilence = MicContentIssue::silence;
constexpr Issue kFailure = MicContentIssue::writeFailure;

TEST(MicContentEvaluation, FirstEvaluationOfASessionDecidesIncidentAndAttention) {
    struct Case {
        const char* name;
        double now;
        // Alters the healthy-looking base snapshot, so each row shows just what sets it apart.
        std::function<void(HeartbeatSnapshot&)> change;
        Issue incident;
        Issue attention;
    };
    // Rows come in pairs around the limits: an incident needs 60 s without content, attention 120
    // s. For silence, attention also needs system content less than 60 s old, so 59 s counts and
    // 60 s does not. A write failure needs no system content.
    const Case cases[] = {
        {"59 s without content", 59, [](HeartbeatSnapshot&) {}, kNone, kNone},
        {"60 s without content", 60, [](HeartbeatSnapshot&) {}, kSilence, kNone},
        {"120 s silence without system content", 120, [](HeartbeatSnapshot&) {}, kSilence, kNone},
        {"120 s silence with system content 59 s ago", 120, [](HeartbeatSnapshot& s) { s.systemContent = at(61); },
         kSilence, kSilence},
        {"120 s silence with system content 60 s ago", 120, [](HeartbeatSnapshot& s) { s.systemContent = at(60); },
         kSilence, kNone},
        {"callbacks stopped 60 s ago", 200, [](HeartbeatSnapshot& s) { s.micCallback = at(140); }, kNone, kNone},
        {"no callback ever", 200, [](HeartbeatSnapshot& s) { s.micCallback.reset(); }, kNone, kNone},
        {"every write failing, 60 s", 60, [](HeartbeatSnapshot& s) { s.micWriteFailure = at(59); }, kFailure, kNone},
        {"every write failing, 120 s: attention regardless", 120,
         [](HeartbeatSnapshot& s) { s.micWriteFailure = at(119); }, kFailure, kFailure},
        {"a failure followed by a success is silence", 120,
         [](HeartbeatSnapshot& s) { s.micWriteFailure = at(100); s.micWriteSuccess = at(101); }, kSilence, kNone},
        {"a failure 60 s old is silence", 120, [](HeartbeatSnapshot& s) { s.micWriteFailure = at(60); }, kSilence,
         kNone},
        {"content 59 s ago", 120, [](HeartbeatSnapshot& s) { s.mic = at(61); s.micRunStarted = at(10); }, kNone, kNone},
        {"not capturing", 300, [](HeartbeatSnapshot& s) { s.capturing = false; }, kNone, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row, because flags left by an earlier row would suppress the
        // verdict.
        MicContentMonitorState state;
        HeartbeatSnapshot snapshot = capturing(c.now);
        c.change(snapshot);
        const MicContentVerdict v = evaluateMicContent(state, snapshot, at(c.now));
        EXPECT_EQ(v.incident, c.incident);
        EXPECT_EQ(v.attention, c.attention);
    }
}

TEST(MicContentEvaluation, EachIncidentOncePerSessionUntilContentFlowsAgain) {
    MicContentMonitorState state;
    HeartbeatSnapshot s = capturing(120);
    s.systemContent = at(119);
    auto v = evaluateMicContent(state, s, at(120));
    EXPECT_EQ(v.incident, kSilence);
    EXPECT_EQ(v.attention, kSilence);

    // The problem persists and callbacks continue, so only the remembered flags keep this second
    // evaluation quiet.
    s.micCallback = at(150);
    v = evaluateMicContent(state, s, at(150));
    EXPECT_EQ(v.incident, kNone) << "one incident per session";
    EXPECT_EQ(v.attention, kNone);

    // 30 s of unbroken content up to now re-arms both flags.
    s.micRunStarted = at(160);
    s.mic = at(190);
    s.micCallback = at(190);
    // The run from 160 to 190 is 30 s long and its last content is half a second old, so this call
    // reports nothing but resets the flags. Without it, the evaluation at 320 would stay quiet.
    v = evaluateMicContent(state, s, at(190.5));
    EXPECT_EQ(v.incident, kNone) << "content flows";
    s.micCallback = at(320);
    s.systemContent = at(319);
    // Content stopped at 190, so 130 s have passed, and system content is 1 s old: both limits are
    // met again.
    v = evaluateMicContent(state, s, at(320));
    EXPECT_EQ(v.incident, kSilence);
    EXPECT_EQ(v.attention, kSilence);

    // A stop and a start (session + 2) clears the flags as well.
    s.micCallback = at(330);
    EXPECT_EQ(evaluateMicContent(state, s, at(330)).incident, kNone);
    // The heartbeat store counts a stop and a start separately, so a restarted capture shows up as
    // a number two higher.
    s.session += 2;
    EXPECT_EQ(evaluateMicContent(state, s, at(330)).incident, kSilence);
}

TEST(MicContentEvaluation, AttentionIsConfirmedOnlyWhileTheQuietLastsAndMatters) {
    HeartbeatSnapshot s = capturing(130);
    EXPECT_FALSE(micContentAttentionConfirmed(s, MicContentIssue::silence, at(130))) << "no system content";
    // The issue is handed in by the caller, and a write failure is confirmed here without any
    // recent system content.
    EXPECT_TRUE(micContentAttentionConfirmed(s, MicContentIssue::writeFailure, at(130)));
    s.systemContent = at(100);
    EXPECT_TRUE(micContentAttentionConfirmed(s, MicContentIssue::silence, at(130)));
    s.mic = at(20);
    // Quiet is now counted from the content at 20 instead of the start at 0: 130 − 20 = 110 s,
    // short of 120.
    EXPECT_FALSE(micContentAttentionConfirmed(s, MicContentIssue::silence, at(130))) << "only 110 s quiet";
    s.capturing = false;
    EXPECT_FALSE(micContentAttentionConfirmed(s, MicContentIssue::writeFailure, at(500)));
}

TEST(MicMonitorRestartBudget, AllowsTwoRestartsInAnyRollingHour) {
    MicMonitorRestartBudget budget;
    EXPECT_TRUE(budget.consume(at(0)));
    EXPECT_TRUE(budget.consume(at(100)));
    EXPECT_FALSE(budget.consume(at(200)));
    // Refused requests must not use up the budget. If this one or the one at 200 counted, the
    // request at 3600 would be refused too.
    EXPECT_FALSE(budget.consume(at(3599.9)));
    EXPECT_TRUE(budget.consume(at(3600))) << "the first request has aged out";
    EXPECT_FALSE(budget.consume(at(3601)));
    // The grant at 100 is now exactly 3600 s old and drops out, leaving just the one from 3600
    // within the hour.
    EXPECT_TRUE(budget.consume(at(3700)));
}

}  // namespace
}  // namespace quorix
