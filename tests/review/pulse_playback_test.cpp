// Statement playback on a real PulseAudio server of the test's own: a statement cut from spoken
// segment files is heard on the output, and the system-audio capture leaves it out.
#include "capture/system_audio_tap_service.h"
#include "platform/audio/pulse_audio_output.h"
#include "platform/audio/pulse_system_audio_backend.h"
#include "playback_fixture.h"
#include "support/components.h"
#include "support/private_sound_server.h"
#include "support/speech_clips.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstring>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorix {
namespace {

// Ties three places together: the sink the server loads, its default output, and the monitor
// source that is recorded.
const QString kSink = QStringLiteral("quorix_playback_out");

// The best normalised correlation of `probe` anywhere in `recording`.
double bestCorrelation(const std::vector<float>& recording, const std::vector<float>& probe) {
    // With no probe, or a recording shorter than it, there is no full window to compare.
    if (probe.empty() || recording.size() < probe.size()) return 0;
    double probeEnergy = 0;
    for (float v : probe) probeEnergy += double(v) * v;
    double best = 0;
    // Steps of two samples, 0.125 ms at 16 kHz, halve the work of a slow nested search at the cost
    // of possibly missing the exact alignment by one sample.
    for (std::size_t offset = 0; offset + probe.size() <= recording.size(); offset += 2) {
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            dot += double(recording[offset + i]) * probe[i];
            energy += double(recording[offset + i]) * recording[offset + i];
        }
        // Dividing by both energies takes volume out: probe {1, 2} against {2, 4} gives 10 /
        // sqrt(20 * 5) = 1. A silent window has no energy and is skipped, which avoids dividing by
        // zero. An inverted match stays at 0.
        if (energy > 0) best = std::max(best, dot / std::sqrt(energy * probeEnergy));
    }
    return best;
}

// Adds a private sound server with a null sink, plus one spoken microphone segment starting at
// time zero. Sample i of `spoken` is therefore the audio at i / 16000 seconds, which lets tests
// turn statement times into sample positions.
class PulsePlaybackTest : public test::PlaybackFixture {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        // A skip leaves SetUp() here, before a server or clip exists, and TearDown() still runs;
        // that is why it checks the recorder.
        if (!test::speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed for spoken clips";
        test::PlaybackFixture::SetUp();
        server = std::make_unique<test::PrivateSoundServer>(
            QStringList{QStringLiteral("module-null-sink sink_name=") + kSink + QStringLiteral(" rate=48000")});
        ASSERT_TRUE(server->start());
        // Players that name no device, such as the paplay call below, then land on the recorded
        // sink.
        server->pactl({QStringLiteral("set-default-sink"), kSink});
        auto clip = test::makeSpeechClip({{"The quarterly numbers look better than we feared.", 0.5}});
        ASSERT_TRUE(clip.has_value()) << clip.error();
        spoken = clip->samples;
        segment(AudioSource::microphone, 0, spoken);
    }
    void TearDown() override {
        // Still set only when a test ended between startRecording() and stopRecording().
        if (recorder) {
            recorder->kill();
            recorder->waitForFinished(2000);
        }
        // The service is destroyed here before the server, so its output closes against a server
        // that still exists.
        test::PlaybackFixture::TearDown();
        server.reset();
    }

    // Records the sink's monitor as 16 kHz mono floats until stopRecording().
    void startRecording() {
        recorder = std::make_unique<QProcess>();
        recorder->start(QStringLiteral("parec"), {QStringLiteral("--device=") + kSink + QStringLiteral(".monitor"),
                                                   QStringLiteral("--format=float32le"), QStringLiteral("--rate=16000"),
                                                   QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                                                   QStringLiteral("--latency-msec=20")});
        ASSERT_TRUE(recorder->waitForStarted(5000));
        // A started process is not yet a connected stream. Waiting until the server lists a
        // recording stream keeps the beginning of the playback from being lost.
        ASSERT_TRUE(test::waitUntil([&] {
            return !server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}).isEmpty();
        }));
    }
    // Needs a recorder from startRecording(). The process must end before its output is read, or
    // the last samples could be missing.
    std::vector<float> stopRecording() {
        recorder->terminate();
        recorder->waitForFinished(5000);
        const QByteArray bytes = recorder->readAllStandardOutput();
        // Integer division drops an incomplete last sample: 10 bytes give 2 floats. The copy then
        // takes just those whole samples.
        std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        recorder.reset();
        return samples;
    }

    std::unique_ptr<test::PrivateSoundServer> server;
    std::unique_ptr<QProcess> recorder;
    std::vector<float> spoken;
};

TEST_F(PulsePlaybackTest, TheStatementsRecordedAudioIsWhatTheOutputPlays) {
    auto& player = makeService(std::make_shared<PulseAudioOutput>());
    const double seconds = double(spoken.size()) / 16000.0;
    // The range leaves out the first 0.5 and the last 0.2 seconds of the clip, so the segment
    // holds speech that must not be heard.
    auto statementRow = statement(0.5, seconds - 0.2);
    startRecording();

    player.play(statementRow);
    ASSERT_TRUE(waitForPlaying(*statementRow)) << player.unavailableMessage().toStdString();
    // Taken while playing, because the path is needed after the playback has ended to check that
    // the file is gone.
    const QString clip = *player.temporaryClipURL();
    // The drained stream ends the playback and its clip.
    ASSERT_TRUE(waitForIdle());
    EXPECT_FALSE(QFile::exists(clip));
    EXPECT_FALSE(player.unavailableTranscriptID());
    const std::vector<float> heard = stopRecording();

    // Half a second from the middle of the statement is found in what the sink played.
    const std::size_t middle = std::size_t(((0.5 + seconds - 0.2) / 2.0) * 16000);
    // The probe begins at the midpoint: for a 3-second clip that is (0.5 + 2.8) / 2 = 1.65 s,
    // sample 26,400, and it ends at 2.15 s. The clip must last at least 1.7 seconds for these
    // 8,000 samples to stay inside the statement.
    const std::vector<float> probe(spoken.begin() + std::ptrdiff_t(middle), spoken.begin() + std::ptrdiff_t(middle + 8000));
    // Short of a perfect 1, since the sound is resampled to the sink's 48 kHz and back to 16 kHz
    // on the way.
    EXPECT_GT(bestCorrelation(heard, probe), 0.8);
    // Audio from outside the statement's range was not played.
    const std::vector<float> before(spoken.begin() + 1600, spoken.begin() + 1600 + 4000);
    double energyBefore = 0;
    for (float v : before) energyBefore += double(v) * v;
    // Samples 1,600 to 5,599 cover 0.1 to 0.35 s. Correlation ignores volume, so a nearly silent
    // stretch could match noise and prove nothing; the check is then left out.
    if (energyBefore > 1e-3) {
        EXPECT_LT(bestCorrelation(heard, before), 0.5);
    }
}

TEST_F(PulsePlaybackTest, ASoundServerThatIsGoneMeansPlaybackCannotStart) {
    auto& player = makeService(std::make_shared<PulseAudioOutput>(PulseLimits{std::chrono::milliseconds(1000),
                                                                               std::chrono::milliseconds(1000)}));
    // The segment from SetUp() covers the statement, so the failure comes from the output and not
    // from lacking audio.
    server->stop();
    auto statementRow = statement(0.5, 2);
    player.play(statementRow);
    ASSERT_TRUE(test::waitUntil([&] { return player.unavailableTranscriptID() == statementRow->id(); }));
    EXPECT_EQ(player.unavailableMessage(), QStringLiteral("Audio playback could not start."));
    EXPECT_TRUE(clipsLeft().isEmpty());
}

TEST_F(PulsePlaybackTest, TheSystemAudioCaptureLeavesOurPlaybackOut) {
    // Declared before the tap, so the lock and buffer its callback writes to outlive it. The test
    // reads the buffer under the same lock, as blocks may arrive on another thread.
    std::mutex mutex;
    std::vector<float> tapped;
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    ASSERT_TRUE(tap.start([&](std::span<const float> samples, std::uint64_t) {
                       std::lock_guard guard(mutex);
                       tapped.insert(tapped.end(), samples.begin(), samples.end());
                   }).has_value());
    auto tappedCount = [&] {
        std::lock_guard guard(mutex);
        return tapped.size();
    };
    // The mix's first blocks come late.
    ASSERT_TRUE(test::waitUntil([&] { return tappedCount() > 0; }));

    auto& player = makeService(std::make_shared<PulseAudioOutput>());
    auto statementRow = statement(0.5, double(spoken.size()) / 16000.0 - 0.2);
    // Marks where the playback's share of the capture begins; earlier samples are not judged.
    const std::size_t from = tappedCount();
    player.play(statementRow);
    ASSERT_TRUE(waitForPlaying(*statementRow));
    bool recordedOurs = false;
    ASSERT_TRUE(test::waitUntil([&] {
        // The wait doubles as a sampler: each poll looks for recorded streams and remembers a hit,
        // so one that vanished before the playback ended still counts.
        recordedOurs = recordedOurs || !tap.recordedStreams().empty();
        return !player.playingTranscriptID();
    }));
    EXPECT_FALSE(recordedOurs) << "our own playback stream was recorded";
    float loudest = 0;
    {
        std::lock_guard guard(mutex);
        for (std::size_t i = from; i < tapped.size(); ++i) loudest = std::max(loudest, std::fabs(tapped[i]));
    }
    EXPECT_LT(loudest, 1e-3f) << "the system audio heard our playback";

    // The same sound from another program is recorded.
    const QString wav = QDir(data.path()).filePath(QStringLiteral("other.wav"));
    // This is the control case: without it, a tap that captured nothing at all would pass the
    // checks above.
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(wav).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, spoken.data(), sf_count_t(spoken.size()));
    sf_close(file);
    QProcess other;
    other.start(QStringLiteral("paplay"), {wav});
    // Checked while paplay still runs, because its stream exists only during playback; the wait
    // for its exit comes after.
    EXPECT_TRUE(test::waitUntil([&] { return !tap.recordedStreams().empty(); }));
    other.waitForFinished(20000);
    tap.stop(false);
    tap.shutDown();
}

}  // namespace
}  // namespace quorix
