/*
 * Checks how the heartbeat store turns single stamps from audio capture into a snapshot that
 * supervision code can read. Content stamps are grouped into runs, and the run's start survives as
 * long as the stamps keep close together. Capture starts and stops advance a session number, and
 * each kind of stamp lands in its own field.
 */
#include "supervision/audio_heartbeat_store.h"

#include "core/reference_date.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

QDateTime at(double seconds) { return fromReferenceSeconds(1000.0 + seconds); }

TEST(AudioHeartbeatStore, ContentRunsStartAfterGapsOfMoreThanOneSecond) {
    struct Case {
        const char* name;
        std::vector<double> contentTimes;
        double expectedRunStart;
    };
    const Case cases[] = {
        {"the first content starts a run", {5}, 5},
        {"content every half second keeps the run", {5, 5.5, 6, 6.5}, 5},
        {"exactly one second apart keeps it", {5, 6}, 5},
        {"a gap of more than a second starts a new run", {5, 5.5, 6.6}, 6.6},
        {"content stamped before the last one starts a new run", {5, 4}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioHeartbeatStore store;
        for (const double t : c.contentTimes) store.recordMicContent(at(t));
        const auto snapshot = store.snapshot();
        // For stamps 5, 5.5 and 6.6, the first gap of 0.5 s keeps the run at 5, while the second
        // of 1.1 s moves its start to 6.6.
        EXPECT_EQ(snapshot.micRunStarted, at(c.expectedRunStart));
        EXPECT_EQ(snapshot.mic, at(c.contentTimes.back()));
    }
}

TEST(AudioHeartbeatStore, StartsAndStopsAdvanceTheSessionAndStampsStayApart) {
    AudioHeartbeatStore store;
    auto snapshot = store.snapshot();
    EXPECT_FALSE(snapshot.mic);
    EXPECT_FALSE(snapshot.captureStarted);
    EXPECT_EQ(snapshot.session, 0u);
    // Each call uses a different second, so a stamp stored in the wrong field shows up as a wrong
    // time.
    store.markCaptureStarted(at(1));
    store.recordMicCallback(at(2));
    store.recordMicWriteSuccess(at(3));
    store.recordMicWriteFailure(at(4));
    store.recordSystemCallback(at(5));
    store.recordSystemContent(at(6));
    store.recordSystemWriteFailure(at(7));
    snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.capturing);
    EXPECT_EQ(snapshot.session, 1u);
    EXPECT_EQ(snapshot.captureStarted, at(1));
    EXPECT_EQ(snapshot.micCallback, at(2));
    EXPECT_EQ(snapshot.micWriteSuccess, at(3));
    EXPECT_EQ(snapshot.micWriteFailure, at(4));
    EXPECT_EQ(snapshot.system, at(5));
    EXPECT_EQ(snapshot.systemContent, at(6));
    EXPECT_EQ(store.systemWriteFailure(), at(7));
    store.markCaptureStopped();
    store.markCaptureStarted(at(8));
    snapshot = store.snapshot();
    // Stops count too: the first start gives 1, the stop 2 and the second start 3.
    EXPECT_EQ(snapshot.session, 3u);
}

}  // namespace
}  // namespace quorix
