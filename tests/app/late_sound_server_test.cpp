// The real application launched before the sound server, as a desktop login often does: once the
// server comes up, system audio starts by itself and records what another application was
// already playing.
#include "capture/audio_file.h"
#include "launched_app.h"
#include "support/components.h"
#include "support/private_sound_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

namespace quorix {
namespace {

// The loudest sample of every system-audio segment in the folder, and how many seconds they hold.
std::pair<float, double> systemAudioRecorded(const QString& folder) {
    float peak = 0;
    double seconds = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("systemAudio_*.caf")})) {
        auto file = openAudioFileForReading(dir.filePath(name));
        if (!file) continue;
        std::vector<float> samples(static_cast<std::size_t>((*file)->length()));
        const auto read = (*file)->readFirstChannel(samples.data(), (*file)->length());
        if (!read) continue;
        seconds += static_cast<double>(*read) / (*file)->sampleRate();
        for (std::int64_t i = 0; i < *read; ++i) peak = std::max(peak, std::abs(samples[static_cast<std::size_t>(i)]));
    }
    return {peak, seconds};
}

TEST(SoundServerAfterLaunch, SystemAudioStartsWhenItComesAndRecordsThePlaybackAlreadyGoingOn) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    // Sixty seconds of a 440 Hz tone at half scale, for another process to play.
    QTemporaryDir sounds;
    ASSERT_TRUE(sounds.isValid());
    const QString tonePath = sounds.filePath(QStringLiteral("tone.caf"));
    {
        auto writer = SegmentFileWriter::createExclusive(tonePath);
        ASSERT_TRUE(writer.has_value());
        std::vector<float> tone(static_cast<std::size_t>(60 * SegmentFileWriter::kSampleRate));
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
        }
        ASSERT_TRUE((*writer)->write(tone).has_value());
    }

    // The server's address is known before it runs: the application finds nothing there.
    test::PrivateSoundServer server({QStringLiteral("module-null-sink sink_name=speakers"),
                                     QStringLiteral("module-sine-source source_name=mic rate=48000")});
    test::LaunchedApp app;
    ASSERT_TRUE(app.start(QStringLiteral(QUORIX_APP_EXECUTABLE)));
    ASSERT_TRUE(app.waitForOutput("System audio capture failed")) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput("All services started")) << app.output().toStdString();

    ASSERT_TRUE(server.start());
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
    QProcess player;
    player.start(QStringLiteral("paplay"), {tonePath});
    ASSERT_TRUE(player.waitForStarted(5000));
    QElapsedTimer waited;
    waited.start();
    while (server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).isEmpty() &&
           waited.elapsed() < 5000) {
        app.wait(50);
    }
    ASSERT_FALSE(server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}).isEmpty())
        << "the player did not connect";

    ASSERT_TRUE(app.waitForOutput("System audio mix started", 45000))
        << "system audio never started after the server came up\n" << app.output().toStdString();
    // A few seconds of the tone reach the segment.
    waited.restart();
    while (systemAudioRecorded(app.audioFolder()).first < 0.1f && waited.elapsed() < 20000) {
        app.wait(500);
    }
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit(20000)) << app.output().toStdString();
    player.kill();
    player.waitForFinished(5000);

    const auto [peak, seconds] = systemAudioRecorded(app.audioFolder());
    EXPECT_GT(peak, 0.1f) << "no system-audio segment holds the playback (" << seconds << " s recorded)\n"
                          << app.output().toStdString();
}

}  // namespace
}  // namespace quorix
