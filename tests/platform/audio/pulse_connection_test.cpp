#include "platform/audio/pulse_connection.h"

#include "platform/audio/pulse_queries.h"
#include "support/components.h"
#include "support/private_sound_server.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quorix {
namespace {

using namespace std::chrono_literals;

qsizetype threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        QThread::msleep(25);
    }
    return done();
}

constexpr PulseLimits kShortLimits{300ms, 300ms};

// Device queries reconnect on every call while the sound server is away; each failed attempt
// must release its main loop instead of leaving its thread behind.
TEST(PulseConnection, FailedConnectsLeaveNoLoopThreadBehind) {
    test::PulseServerAddress nowhere(QStringLiteral("unix:/nonexistent/quorix-no-sound-server"));
    PulseConnection connection(QStringLiteral("Quorix test"));
    // One attempt first, so threads the runtime starts once (a sanitizer's helper) are counted.
    EXPECT_FALSE(connection.connect());
    const qsizetype before = threadCount();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto connected = connection.ensureConnected();
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), PulseError::unreachable);
        EXPECT_FALSE(connection.isReady());
    }
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(connection.mainloop(), nullptr);
}

// A server that takes the connection and never answers must not hold the caller for good (the
// capture service asks from its constructor and on every default-input change).
TEST(PulseConnection, ConnectingToAServerThatNeverAnswersGivesUpAtTheLimit) {
    test::SilentSoundServer server;
    ASSERT_TRUE(server.listening());
    PulseConnection connection(QStringLiteral("Quorix test"), kShortLimits);
    const auto connected = connection.ensureConnected();
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), PulseError::timedOut);
    EXPECT_EQ(connection.mainloop(), nullptr);
}

class PulseConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ASSERT_TRUE(server_.start());
    }
    test::PrivateSoundServer server_{{QStringLiteral("module-null-sink sink_name=private_out")}};
};

TEST_F(PulseConnectionServerTest, AnOperationOnAServerThatStopsAnsweringGivesUpAtTheLimit) {
    PulseConnection connection(QStringLiteral("Quorix test"), kShortLimits);
    ASSERT_TRUE(connection.ensureConnected());
    ASSERT_TRUE(pulse::serverNames(connection));
    server_.freeze(true);
    const auto answered = connection.runOperation([](pa_context* context) {
        return pa_context_get_server_info(context, [](pa_context*, const pa_server_info*, void*) {}, nullptr);
    });
    server_.freeze(false);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error(), PulseError::timedOut);
    // The connection is still good for the next question once the server answers again.
    EXPECT_TRUE(pulse::serverNames(connection));
}

// One place reconnects and subscribes again: a server that goes away is reported once, and the
// next ensureConnected() after it is back brings the subscription with it.
TEST_F(PulseConnectionServerTest, ASubscriptionOutlivesARestartOfTheServer) {
    PulseConnection connection(QStringLiteral("Quorix test"));
    std::atomic<int> losses{0};
    std::atomic<int> sinkEvents{0};
    connection.setConnectionLostHandler([&] { ++losses; });
    ASSERT_TRUE(connection.subscribe(
        PA_SUBSCRIPTION_MASK_SINK,
        [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
            ++*static_cast<std::atomic<int>*>(userdata);
        },
        &sinkEvents));

    server_.stop();
    ASSERT_TRUE(eventually([&] { return losses == 1; }));
    EXPECT_FALSE(connection.ensureConnected());
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(connection.ensureConnected());

    sinkEvents = 0;
    server_.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=late_out")});
    EXPECT_TRUE(eventually([&] { return sinkEvents > 0; }));
    EXPECT_EQ(losses, 1);
}

}  // namespace
}  // namespace quorix
