// The capture service against a sound server of the test's own that is late, goes away, comes
// back or hangs: the microphone records whenever a server and an input are there, and the main
// thread never waits for a server that does not answer.
#include "capture/audio_capture_service.h"
#include "capture/audio_segment_windows.h"
#include "capture_test_support.h"
#include "core/clock.h"
#include "platform/audio/pulse_input_system.h"
#include "supervision/audio_heartbeat_store.h"
#include "support/components.h"
#include "support/private_sound_server.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>

namespace quorix {
namespace {

// An output and a microphone (a sine source) the server makes itself at every start.
QStringList serverModules() {
    return {QStringLiteral("module-null-sink sink_name=private_out"),
            QStringLiteral("module-sine-source source_name=private_mic rate=48000 frequency=440")};
}

class CaptureSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ASSERT_TRUE(dir_.isValid());
        AudioHeartbeatStore::shared().resetForTesting();
    }

    QString segments() const { return dir_.filePath(QStringLiteral("Audio")); }

    // Microphone samples on disk so far, over every segment.
    std::int64_t micFramesOnDisk() const {
        std::int64_t frames = 0;
        for (const auto& window : listAudioSegmentWindows(segments(), 0.0)) {
            if (window.source == AudioSource::microphone) {
                frames += std::int64_t(test::readAudioFile(window.url.toStdString()).samples.size());
            }
        }
        return frames;
    }

    std::unique_ptr<AudioCaptureService> makeService() {
        auto service = std::make_unique<AudioCaptureService>(
            AudioCaptureService::Dependencies{std::make_shared<PulseInputSystem>(), nullptr, segments(), nullptr});
        QObject::connect(service.get(), &AudioCaptureService::audioBufferCaptured, [this](const CapturedAudioBuffer& buffer) {
            if (buffer.source == AudioSource::microphone) ++micBuffers_;
        });
        return service;
    }

    QTemporaryDir dir_;
    std::atomic<int> micBuffers_{0};
};

// The desktop session starts us before its sound server: recording starts when the server does.
TEST_F(CaptureSoundServerTest, CaptureStartedBeforeTheServerRecordsOnceItIsUp) {
    test::PrivateSoundServer server(serverModules());
    auto service = makeService();
    QCoro::waitFor(service->startCapture());
    EXPECT_TRUE(service->isRecording());
    EXPECT_FALSE(service->recordingIssue().isEmpty());
    test::settle(3000);
    EXPECT_EQ(micBuffers_, 0);

    ASSERT_TRUE(server.start());
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
    ASSERT_TRUE(test::waitUntil([&] { return micBuffers_ > 10; }, 20000));
    EXPECT_TRUE(test::waitUntil([&] { return !service->recordingIssueValue().has_value(); }));
    service->stopCapture(false);
    service->waitForSidecars();
    EXPECT_GT(micFramesOnDisk(), 0);
}

// The server is away for longer than the quick restarts last (1 + 2 + 5 + 15 s, driven here by a
// manual clock): when it comes back, so does the microphone.
TEST_F(CaptureSoundServerTest, TheMicrophoneComesBackAfterALongOutage) {
    test::PrivateSoundServer server(serverModules());
    ASSERT_TRUE(server.start());
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    Clock::setShared(clock);
    auto service = makeService();
    QCoro::waitFor(service->startCapture());
    ASSERT_TRUE(test::waitUntil([&] { return micBuffers_ > 0; }, 10000));
    EXPECT_EQ(service->recordingIssueValue(), std::nullopt);

    server.stop();
    ASSERT_TRUE(test::waitUntil([&] { return service->hasMicRestartTask(); }, 10000));
    for (int second = 0; second < 60; ++second) {
        clock->advance(1.0);
        service->tick();
        test::settle(40);
    }
    EXPECT_FALSE(service->recordingIssue().isEmpty());
    EXPECT_TRUE(service->isRecording());

    ASSERT_TRUE(server.start());
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
    micBuffers_ = 0;
    // Less than the slow retry's interval passes: the returning server itself restarts the microphone.
    for (int step = 0; step < 100 && micBuffers_ == 0; ++step) {
        if (step % 5 == 0) clock->advance(1.0);
        service->tick();
        test::settle(100);
    }
    EXPECT_GT(micBuffers_, 0) << "the microphone did not come back";
    EXPECT_TRUE(test::waitUntil([&] { return !service->recordingIssueValue().has_value(); }));
    service->stopCapture(false);
    service.reset();
    Clock::setShared(nullptr);
}

// A server that takes connections and never answers: making the service (on the main thread)
// must not wait for it. (The client library's own limit is about 30 s; the bound here only tells
// "asked the server" from "did not".)
TEST_F(CaptureSoundServerTest, TheServiceIsMadeWithoutWaitingForAServerThatHangs) {
    test::SilentSoundServer server;
    ASSERT_TRUE(server.listening());
    QElapsedTimer made;
    made.start();
    auto service = makeService();
    EXPECT_LT(made.elapsed(), 2000);
    EXPECT_EQ(service->activeInputDeviceName(), QStringLiteral("System Default"));
    // Going away waits for the monitor's questions, each bounded by the connection's limits.
    service.reset();
}

}  // namespace
}  // namespace quorix
