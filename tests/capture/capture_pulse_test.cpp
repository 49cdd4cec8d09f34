// Capture against a real PulseAudio server: a pipe source fed with generated audio is the
// microphone, and `paplay` plays other audio into a null sink.
#include "capture/audio_capture_service.h"
#include "capture/audio_segment_windows.h"
#include "capture_test_support.h"
#include "platform/audio/pipeline_converter.h"
#include "platform/audio/pulse_input_system.h"
#include "platform/audio/pulse_microphone_engine.h"
#include "platform/audio/pulse_system_audio_backend.h"
#include "supervision/audio_heartbeat_store.h"
#include "support/components.h"
#include "support/pipe_feeder.h"
#include "support/sound_server_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <numeric>
#include <atomic>
#include <mutex>

namespace quorix {
namespace {

// The rate of the generated microphone and WAV audio. Recordings are 16 kHz, so three frames here
// correspond to one recorded sample.
constexpr int kRate = 48000;

using test::pactl;

// The index of the server's client of that application name, or "".
QString clientOf(const QString& applicationName) {
    // Splitting at "Client #" makes each block begin with the client's index, so the text up to
    // the first line break is the index. The first client with a matching name wins.
    const QStringList blocks = pactl({QStringLiteral("list"), QStringLiteral("clients")}).split(QStringLiteral("Client #"));
    for (const QString& block : blocks) {
        if (block.contains(QStringLiteral("application.name = \"%1\"").arg(applicationName))) {
            return block.section(QLatin1Char('\n'), 0, 0).trimmed();
        }
    }
    return QString();
}

// The server drops that client's connection, as when it restarts; true once that connection is gone.
bool dropClient(const QString& applicationName) {
    // The index is read before the kill so that the wait below can tell the old connection from a
    // new one of the same name. A client that is not there counts as failure.
    const QString client = clientOf(applicationName);
    if (client.isEmpty()) return false;
    // Only the server's command-line interface can drop a client.
    const QString cli = pactl({QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix")});
    QProcess::execute(QStringLiteral("pacmd"), {QStringLiteral("kill-client"), client});
    // The load call returned the module's index, which is what unloading needs.
    pactl({QStringLiteral("unload-module"), cli});
    // Gone, or replaced by a new connection of the same name.
    return test::waitUntil([&] { return clientOf(applicationName) != client; });
}

// Brings reference audio into the 16 kHz mono form of the recordings so that both can be
// correlated directly. The input is interleaved: 192000 stereo samples are 96000 frames, which
// become about 32000 samples.
std::vector<float> toPipeline(const std::vector<float>& samples, int rate, int channels) {
    QString error;
    auto converter = PipelineConverter::create({double(rate), std::uint32_t(channels)}, &error);
    const auto frames = std::uint32_t(samples.size() / std::size_t(channels));
    std::vector<float> out(converter->outputCapacity(frames) + 4096);
    const auto produced = converter->convert(samples.data(), frames, out.data(), std::uint32_t(out.size()), &error);
    // A negative result means the conversion failed; it gives an empty vector here instead of a
    // huge size.
    out.resize(std::size_t(std::max<std::int64_t>(produced, 0)));
    return out;
}

// The offset in `recording` where `probe` fits best, with its normalised correlation.
std::pair<std::size_t, double> bestOffset(const std::vector<float>& recording, const std::vector<float>& probe) {
    std::pair<std::size_t, double> best{0, 0.0};
    // An empty probe, or one longer than the recording, leaves offset 0 with correlation 0, which
    // callers read as not found.
    if (probe.empty() || recording.size() < probe.size()) return best;
    double probeEnergy = 0;
    for (float v : probe) probeEnergy += double(v) * v;
    // Tries every offset, so the cost is the number of offsets times the probe length. Callers
    // keep the recording short for that reason.
    for (std::size_t offset = 0; offset + probe.size() <= recording.size(); ++offset) {
        double dot = 0, energy = 0;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            dot += double(recording[offset + i]) * probe[i];
            energy += double(recording[offset + i]) * recording[offset + i];
        }
        // Dividing by both energies makes the result independent of volume: the same sound at half
        // the level still scores 1. A silent stretch scores 0 instead of dividing by zero.
        const double correlation = energy > 0 ? dot / std::sqrt(energy * probeEnergy) : 0.0;
        // Strictly greater, so the earliest of several equal fits is kept, and an inverted signal,
        // whose correlation is negative, is not accepted.
        if (correlation > best.second) best = {offset, correlation};
    }
    return best;
}

// Compares two stretches at a fixed alignment without searching, so audio that is present but
// shifted scores low. A stretch that runs past either end scores 0.
double correlationAt(const std::vector<float>& a, std::size_t aStart, const std::vector<float>& b, std::size_t bStart,
                     std::size_t length) {
    if (aStart + length > a.size() || bStart + length > b.size()) return 0;
    double dot = 0, ea = 0, eb = 0;
    for (std::size_t i = 0; i < length; ++i) {
        dot += double(a[aStart + i]) * b[bStart + i];
        ea += double(a[aStart + i]) * a[aStart + i];
        eb += double(b[bStart + i]) * b[bStart + i];
    }
    return ea > 0 && eb > 0 ? dot / std::sqrt(ea * eb) : 0.0;
}

// The number of 10-ms frames (16 kHz) that carry sound.
std::size_t soundingFrames(const std::vector<float>& samples) {
    // A last frame of fewer than 160 samples is left out: 400 samples give two frames.
    std::size_t count = 0;
    for (std::size_t start = 0; start + 160 <= samples.size(); start += 160) {
        double energy = 0;
        for (std::size_t i = start; i < start + 160; ++i) energy += double(samples[i]) * samples[i];
        // The root mean square is compared, so a few loud samples in an otherwise silent frame are
        // not enough by themselves.
        if (std::sqrt(energy / 160) > 0.02) ++count;
    }
    return count;
}

// What the system-audio tap delivers, gathered on its audio thread.
class TapRecording {
public:
    // The handler keeps a pointer to this object, so a recording must outlive the tap that calls
    // it. The tests declare the recording before the tap, which destroys them in the right order.
    SystemAudioTapService::BufferHandler handler() {
        return [this](std::span<const float> samples, std::uint64_t) {
            std::lock_guard guard(mutex_);
            samples_.insert(samples_.end(), samples.begin(), samples.end());
        };
    }
    // Returns a copy made under the lock, so a test can go through the samples while the audio
    // thread is still appending.
    std::vector<float> samples() {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    std::size_t size() {
        std::lock_guard guard(mutex_);
        return samples_.size();
    }

private:
    std::mutex mutex_;
    std::vector<float> samples_;
};

// Sets up one test microphone and makes it and the test output the server's defaults. Modules and
// defaults belong to the server, not to this process, so they outlast a test unless they are
// removed.
class CapturePulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        ASSERT_TRUE(dir_.isValid());
        // One sound server serves every test process; these tests change its defaults and
        // remove devices by name, so they take turns.
        ASSERT_TRUE(turn_.take());
        // The store is shared by the whole process; a reset keeps heartbeats of an earlier test
        // out of this one.
        AudioHeartbeatStore::shared().resetForTesting();
        micSamples_ = test::smoothNoise(kRate * 8, 11);
        micFifo_ = dir_.filePath(QStringLiteral("mic.fifo"));
        // Loading the module creates the pipe, so this comes before the feeder. The call returns
        // the module's index, which TearDown needs to unload it.
        micModule_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                            QStringLiteral("source_name=quorix_test_mic"), QStringLiteral("file=") + micFifo_,
                            QStringLiteral("format=float32le"), QStringLiteral("rate=%1").arg(kRate), QStringLiteral("channels=1"),
                            QStringLiteral("source_properties=device.description=TestMicrophone")});
        ASSERT_FALSE(micModule_.isEmpty());
        pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_mic")});
        // Only the default is set here; the quorix_test_out sink must already exist on the server.
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("quorix_test_out")});
        feeder_ = std::make_unique<test::PipeFeeder>(micFifo_, micSamples_, kRate);
        feeder_->play();
    }

    void TearDown() override {
        // Players end first, then the feeder stops before the module that reads its pipe is
        // unloaded. The turn is given up last, so that the next process does not meet this test's
        // devices.
        for (auto* process : players_) {
            process->kill();
            // Each process is waited for before it is deleted, so that no player is still running
            // when the QProcess goes away.
            process->waitForFinished(2000);
            delete process;
        }
        feeder_.reset();
        for (const QString& module : {micModule_, secondMicModule_}) {
            // The second index is empty in tests that load only one microphone.
            if (!module.isEmpty()) pactl({QStringLiteral("unload-module"), module});
        }
        turn_.release();
    }

    // Plays a WAV with paplay; `asOwnProcess` makes the stream claim this test's process id.
    QProcess* play(const QString& wav, bool asOwnProcess) {
        auto* process = new QProcess();
        QStringList arguments{QStringLiteral("--device=quorix_test_out")};
        // The tap is told this process's id and leaves out streams that carry it. paplay runs as a
        // separate process, so it has to claim the id to stand for our own playback.
        if (asOwnProcess) {
            arguments << QStringLiteral("--property=application.process.id=%1").arg(QCoreApplication::applicationPid());
        }
        arguments << wav;
        process->start(QStringLiteral("paplay"), arguments);
        // The fixture owns the process; callers may watch the returned pointer but must not delete
        // it.
        players_.push_back(process);
        return process;
    }

    int sinkInputCount() {
        const QString listing = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        // Splitting an empty text still yields one element, so an empty listing has to be handled
        // first or it would count as one stream.
        return listing.isEmpty() ? 0 : int(listing.split(QLatin1Char('\n')).size());
    }

    QString writeWav(const QString& name, const std::vector<float>& samples, int channels) {
        const QString path = dir_.filePath(name);
        // EXPECT is used because an ASSERT cannot appear in a function that returns a value; the
        // path is returned even when writing fails.
        EXPECT_TRUE(test::writeAudioFile(path.toStdString(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, channels, samples));
        return path;
    }

    test::SoundServerTurn turn_;
    QTemporaryDir dir_;
    std::vector<float> micSamples_;
    QString micFifo_;
    QString micModule_;
    // Filled by tests that load another microphone, so that TearDown unloads it even when an
    // assertion ends the test early.
    QString secondMicModule_;
    std::unique_ptr<test::PipeFeeder> feeder_;
    std::vector<QProcess*> players_;
};

TEST_F(CapturePulseTest, RecordsBothSourcesIntoCafSegmentsThatMatchWhatWasPlayed) {
    // Twelve seconds of interleaved stereo. The different seeds give unrelated signals, so a
    // correlation tells which of them was recorded.
    const std::vector<float> otherApp = test::smoothNoise(kRate * 12 * 2, 22);
    const std::vector<float> ownApp = test::smoothNoise(kRate * 12 * 2, 33);
    play(writeWav(QStringLiteral("other.wav"), otherApp, 2), false);
    play(writeWav(QStringLiteral("own.wav"), ownApp, 2), true);
    // Both streams must be on the server before capture starts; otherwise finding one recorded
    // stream could mean that ours was merely late.
    ASSERT_TRUE(test::waitUntil([&] { return sinkInputCount() >= 2; }, 20000));

    const QString segments = dir_.filePath(QStringLiteral("Audio"));
    auto backend = std::make_shared<PulseSystemAudioBackend>();
    SystemAudioTapService tap(backend, QCoreApplication::applicationPid());
    {
        // The inner scope destroys the service before its files are examined.
        AudioCaptureService service({std::make_shared<PulseInputSystem>(), &tap, segments, nullptr});
        int micBuffers = 0;
        int systemBuffers = 0;
        QObject::connect(&service, &AudioCaptureService::audioBufferCaptured, [&](const CapturedAudioBuffer& buffer) {
            (buffer.source == AudioSource::microphone ? micBuffers : systemBuffers) += 1;
        });
        QCoro::waitFor(service.startCapture());
        EXPECT_TRUE(service.isRecording());
        EXPECT_EQ(service.errorMessageValue(), std::nullopt);
        EXPECT_EQ(service.systemAudioErrorMessageValue(), std::nullopt) << service.systemAudioErrorMessage().toStdString();
        EXPECT_EQ(tap.recordedStreams().size(), 1u) << "our own playback must not be recorded";
        test::settle(4000);
        service.stopCapture(false);
        // The sidecars are read below and may still be being written when the capture stops.
        service.waitForSidecars();
        EXPECT_GT(micBuffers, 5);
        EXPECT_GT(systemBuffers, 5);
    }

    const auto windows = listAudioSegmentWindows(segments, 0.5);
    std::optional<AudioSegmentWindow> mic;
    std::optional<AudioSegmentWindow> system;
    // Keeps one window per source; a later one replaces an earlier one.
    for (const auto& window : windows) {
        (window.source == AudioSource::microphone ? mic : system) = window;
    }
    ASSERT_TRUE(mic && system) << "segments found: " << windows.size();
    EXPECT_TRUE(QFileInfo(mic->url).fileName().contains(QRegularExpression(QStringLiteral("^microphone_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.caf$"))));
    EXPECT_TRUE(QFileInfo(system->url).fileName().startsWith(QStringLiteral("systemAudio_")));

    for (const auto& window : {*mic, *system}) {
        const auto contents = test::readAudioFile(window.url.toStdString());
        EXPECT_EQ(contents.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        EXPECT_EQ(contents.sampleRate, 16000);
        EXPECT_EQ(contents.channels, 1);
        // A sidecar sits beside its segment under the same base name: microphone_x.caf goes with
        // microphone_x.json.
        QFile sidecar(QFileInfo(window.url).path() + QLatin1Char('/') + QFileInfo(window.url).completeBaseName() + QStringLiteral(".json"));
        ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly)) << sidecar.fileName().toStdString();
        const QJsonObject json = QJsonDocument::fromJson(sidecar.readAll()).object();
        // The number of keys is fixed here, so adding or removing a sidecar field has to change
        // this check too.
        EXPECT_EQ(json.size(), 18);
        // The segment is mono, so its number of samples equals its number of frames.
        EXPECT_EQ(json.value(QStringLiteral("frameCount")).toInteger(), qint64(contents.samples.size()));
        EXPECT_EQ(json.value(QStringLiteral("source")).toString(), rawValue(window.source));
    }

    // The recorded audio is the audio that was played: a half-second stretch from the middle of
    // each segment is found in its reference, and our own playback is not in the system audio.
    const auto micRecorded = test::readAudioFile(mic->url.toStdString()).samples;
    const auto systemRecorded = test::readAudioFile(system->url.toStdString()).samples;
    // The probes reach back 16000 samples from the end, so a shorter recording would put their
    // iterators out of range.
    ASSERT_GT(micRecorded.size(), 24000u);
    ASSERT_GT(systemRecorded.size(), 24000u);
    // Half a second from near the end of each segment (the other app's stream reaches the tap
    // with its own output latency, so its start may be silent).
    const std::vector<float> micProbe(micRecorded.end() - 16000, micRecorded.end() - 8000);
    const std::vector<float> systemProbe(systemRecorded.end() - 16000, systemRecorded.end() - 8000);
    const auto micReference = toPipeline(std::vector<float>(micSamples_.begin(), micSamples_.begin() + kRate * 6), kRate, 1);
    // Six seconds of stereo are 48000 * 2 * 6 = 576000 interleaved samples, or about 96000 after
    // conversion. The cut keeps the search for the probe short.
    const auto otherReference = toPipeline(std::vector<float>(otherApp.begin(), otherApp.begin() + kRate * 2 * 6), kRate, 2);
    const auto ownReference = toPipeline(std::vector<float>(ownApp.begin(), ownApp.begin() + kRate * 2 * 6), kRate, 2);
    EXPECT_GT(test::bestCorrelation(micReference, micProbe), 0.9);
    EXPECT_GT(test::bestCorrelation(otherReference, systemProbe), 0.9);
    EXPECT_LT(test::bestCorrelation(ownReference, systemProbe), 0.2);
}

TEST_F(CapturePulseTest, ChangingTheDefaultSourceRestartsTheMicrophoneInANewGeneration) {
    const QString secondFifo = dir_.filePath(QStringLiteral("mic2.fifo"));
    // Nothing feeds this pipe: the test looks only at which device is live and in what format. Its
    // rate of 16000 differs from the first microphone's, so the format shows which one is in use.
    secondMicModule_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                              QStringLiteral("source_name=quorix_test_mic2"), QStringLiteral("file=") + secondFifo,
                              QStringLiteral("format=float32le"), QStringLiteral("rate=16000"), QStringLiteral("channels=1"),
                              QStringLiteral("source_properties=device.description=SecondMicrophone")});
    ASSERT_FALSE(secondMicModule_.isEmpty());
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    AudioCaptureService service({std::make_shared<PulseInputSystem>(), &tap, dir_.filePath(QStringLiteral("Audio")), nullptr});
    ASSERT_TRUE(test::waitUntil([&] { return service.activeInputDeviceName() == QStringLiteral("TestMicrophone (Default)"); }));
    const auto names = service.availableInputDevices();
    for (const auto& device : names) {
        // Id 0 stands for no device, so no listed device may carry it.
        EXPECT_NE(device.id, 0u);
        EXPECT_FALSE(device.name.endsWith(QStringLiteral(".monitor")));
        EXPECT_NE(device.name, QStringLiteral("Monitor of Null Output"));
    }
    QCoro::waitFor(service.startCapture());
    ASSERT_TRUE(service.isRecording());
    // The generation is above 0 while a microphone is live and grows with a restart, so a later
    // comparison shows that a restart really took place.
    const std::uint64_t first = service.liveMicGeneration();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(service.micInputFormat()->sampleRate, 48000.0);

    pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_mic2")});
    // The change arrives as a server event, so it is awaited. The name and format are read only
    // after the generation has grown, or they could still be those of the old device.
    ASSERT_TRUE(test::waitUntil([&] { return service.liveMicGeneration() > first; }, 8000));
    EXPECT_EQ(service.activeInputDeviceName(), QStringLiteral("SecondMicrophone (Default)"));
    EXPECT_EQ(service.micInputFormat()->sampleRate, 16000.0);
    service.stopCapture(false);
}

TEST_F(CapturePulseTest, ANewPlaybackStreamJoinsTheMixOnItsOneSink) {
    // Twenty seconds keep this stream playing until the second one has joined.
    play(writeWav(QStringLiteral("first.wav"), test::noise(kRate * 20 * 2, 44), 2), false);
    ASSERT_TRUE(test::waitUntil([&] { return sinkInputCount() >= 1; }, 20000));
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    AudioCaptureService service({std::make_shared<PulseInputSystem>(), &tap, dir_.filePath(QStringLiteral("Audio")), nullptr});
    QCoro::waitFor(service.startCapture());
    ASSERT_EQ(tap.recordedStreams().size(), 1u);
    // The short listing has one line per sink, so counting the name prefix counts our sinks.
    ASSERT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_system_audio_")), 1);

    play(writeWav(QStringLiteral("second.wav"), test::noise(kRate * 20 * 2, 55), 2), false);
    ASSERT_TRUE(test::waitUntil([&] { return tap.recordedStreams().size() == 2; }, 20000));
    // The stream joined the running mix: still the one sink of ours.
    EXPECT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_system_audio_")), 1);
    service.stopCapture(false);
    // Stopping does not wait for the sink to be removed; without this wait the count below could
    // still see it.
    tap.waitUntilIdle();
    EXPECT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_system_audio_")), 0);
}

// A stream that keeps playing while another one starts and ends loses nothing: every quarter
// second of it is in the tap's output at the place it was first found.
TEST_F(CapturePulseTest, AStreamThatKeepsPlayingLosesNothingWhenAnotherStartsAndEnds) {
    // Longer than the time recorded, so the call is still playing when the tap stops.
    const std::vector<float> call = test::smoothNoise(kRate * 14, 61);
    play(writeWav(QStringLiteral("call.wav"), call, 1), false);
    ASSERT_TRUE(test::waitUntil([&] { return sinkInputCount() >= 1; }, 20000));
    TapRecording recording;
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    ASSERT_TRUE(tap.start(recording.handler()));
    QThread::msleep(1500);
    // A notification sound: a quiet stream of two seconds.
    play(writeWav(QStringLiteral("notification.wav"), test::smoothNoise(kRate * 2, 62, 0.05f), 1), false);
    // Long enough to take in the notification's start, its two seconds and a stretch after its
    // end, since a gap could appear at either change.
    QThread::msleep(7500);
    tap.stop(false);
    tap.waitUntilIdle();

    const auto recorded = recording.samples();
    const auto reference = toPipeline(call, kRate, 1);
    constexpr std::size_t kWindow = 4000;  // 250 ms at 16 kHz
    // Where the call is first heard in the output.
    const auto sounding = std::find_if(recorded.begin(), recorded.end(), [](float v) { return std::fabs(v) > 0.05f; });
    ASSERT_GT(std::distance(sounding, recorded.end()), std::ptrdiff_t(16000 * 4)) << "less than 4 s of the call heard";
    // Skips one more window, so that the probe does not include the uneven beginning of the sound.
    const std::size_t firstHeard = std::size_t(sounding - recorded.begin()) + kWindow;
    const std::vector<float> probe(recorded.begin() + firstHeard, recorded.begin() + firstHeard + kWindow);
    // The search covers only the first six seconds of the call: about 92000 offsets times 4000
    // samples is already some 370 million products.
    const auto [callOffset, found] = bestOffset(std::vector<float>(reference.begin(), reference.begin() + 16000 * 6), probe);
    ASSERT_GT(found, 0.9) << "the call is not in the tap's output";
    int lost = 0;
    // The alignment found once is kept for the whole recording. With firstHeard 20000 and
    // callOffset 8000, the window at 24000 is compared with the reference at 12000. If samples
    // were dropped, the windows after that point would no longer line up and would count as lost.
    for (std::size_t at = firstHeard; at + kWindow <= recorded.size() && callOffset + (at - firstHeard) + kWindow <= reference.size();
         at += kWindow) {
        // The quiet notification is mixed into some windows, which lowers their correlation even
        // when nothing of the call is missing.
        if (correlationAt(recorded, at, reference, callOffset + (at - firstHeard), kWindow) < 0.8) ++lost;
    }
    EXPECT_EQ(lost, 0) << "quarter seconds of the call missing or out of place after another stream came and went";
}

// A stream that starts while the tap runs is recorded from its start, not after the sink's first
// long block or a rebuild.
TEST_F(CapturePulseTest, ANewStreamIsRecordedFromItsFirst200Milliseconds) {
    // The quiet background keeps the mix running, so the sentence joins an active tap and is not
    // what starts it.
    play(writeWav(QStringLiteral("background.wav"), test::smoothNoise(kRate * 12, 71, 0.05f), 1), false);
    ASSERT_TRUE(test::waitUntil([&] { return sinkInputCount() >= 1; }, 20000));
    TapRecording recording;
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    ASSERT_TRUE(tap.start(recording.handler()));
    QThread::msleep(1000);
    // Taken before the player starts, so the part after this mark holds the whole sentence however
    // long paplay needs to begin.
    const std::size_t before = recording.size();
    const std::vector<float> sentence = test::smoothNoise(kRate * 2, 72);
    play(writeWav(QStringLiteral("sentence.wav"), sentence, 1), false);
    // Leaves about 1.5 seconds beyond the two-second sentence for the player to start and the
    // sound to reach the tap.
    QThread::msleep(3500);
    tap.stop(false);
    tap.waitUntilIdle();

    const auto recorded = recording.samples();
    const std::vector<float> after(recorded.begin() + std::ptrdiff_t(before), recorded.end());
    const auto reference = toPipeline(sentence, kRate, 1);
    // 200 to 400 ms into the stream.
    const std::vector<float> early(reference.begin() + 3200, reference.begin() + 6400);
    // If the tap took up the stream late, this stretch would be missing from the recording and
    // nothing in it would correlate well.
    EXPECT_GT(test::bestCorrelation(after, early), 0.9);
}

// Each far-side sentence plays as its own short stream, with pauses in which nothing plays (as a
// browser's call or a notification does): the sentences land in the segments whole.
TEST_F(CapturePulseTest, SentencesPlayedAsTheirOwnShortStreamsLandInTheSegments) {
    const QString segments = dir_.filePath(QStringLiteral("Audio"));
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    std::size_t played = 0;  // 10-ms frames
    {
        AudioCaptureService service({std::make_shared<PulseInputSystem>(), &tap, segments, nullptr});
        QCoro::waitFor(service.startCapture());
        ASSERT_TRUE(service.isRecording());
        test::settle(1000);
        // The lengths add up to 15.3 seconds, which is 1530 frames of 10 ms. The bounds below
        // therefore accept between 1500 and 1560 sounding frames.
        const double lengths[] = {1.4, 2.6, 0.9, 2.1, 1.7, 3.0, 1.2, 2.4};
        const int pauses[] = {600, 1200, 400, 900, 1500, 500, 1000, 800};
        for (std::size_t i = 0; i < std::size(lengths); ++i) {
            const auto sentence = test::smoothNoise(std::size_t(kRate * lengths[i]), 80 + unsigned(i));
            // Rounded, because a product such as 1.4 * 100 may fall just under the whole number
            // and truncation would lose a frame.
            played += std::size_t(std::lround(lengths[i] * 100));
            QProcess* player = play(writeWav(QStringLiteral("sentence%1.wav").arg(i), sentence, 1), false);
            // Waiting for the player to exit ends its stream, so each sentence has a stream to
            // itself and the pause after it is real silence.
            ASSERT_TRUE(test::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 20000));
            test::settle(pauses[i]);
        }
        service.stopCapture(false);
        service.waitForSidecars();
    }
    std::size_t recorded = 0;
    for (const auto& window : listAudioSegmentWindows(segments, 0.0)) {
        if (window.source == AudioSource::systemAudio) {
            // The sentences may be spread over several segments, so the frames of all system-audio
            // segments are added up.
            recorded += soundingFrames(test::readAudioFile(window.url.toStdString()).samples);
        }
    }
    EXPECT_GE(double(recorded), 0.98 * double(played)) << recorded << " of " << played << " sounding 10-ms frames";
    // The upper bound catches audio that was written twice, which the lower bound alone would let
    // through.
    EXPECT_LE(double(recorded), 1.02 * double(played));
}

TEST_F(CapturePulseTest, LeftOverSystemAudioSinksAreRemovedByName) {
    for (const QString& name : {QStringLiteral("quorix_left_a"), QStringLiteral("quorix_left_b")}) {
        // Loaded directly through pactl, so the tap created below has no record of them and has to
        // find them on the server.
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties='device.description=\"Quorix System Audio\"'")});
    }
    ASSERT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_left_")), 2);
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    tap.removeLeftOverSinks();
    EXPECT_EQ(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_left_")), 0);
    // The clean-up must leave other sinks alone, such as the test output that the rest of the
    // tests play into.
    EXPECT_NE(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_test_out")), 0);
}

// The server drops a connection (a restart, a killed client): the next call reconnects, and the
// listeners must hear the new connection's events, or a player started afterwards is never
// tapped and a new default microphone is never followed.
TEST_F(CapturePulseTest, ListenersOutliveADroppedServerConnection) {
    PulseSystemAudioBackend backend;
    // Atomic, because the listener may be called on a thread other than the test's.
    std::atomic<int> streamChanges{0};
    ASSERT_EQ(backend.addListener([&](SystemAudioBackend::Event event) {
        if (event == SystemAudioBackend::Event::streamsChanged) ++streamChanges;
    }), 0);

    // The name has to match the one the backend registers with the server; otherwise no client is
    // found and this fails.
    ASSERT_TRUE(dropClient(QStringLiteral("Quorix system audio")));
    // The watchdog's next look at the playback streams reconnects.
    backend.playbackStreams();
    ASSERT_FALSE(clientOf(QStringLiteral("Quorix system audio")).isEmpty());

    // Reconnecting may itself raise events. Starting again from zero means that only what happens
    // from here on, with the new player, can satisfy the wait.
    streamChanges = 0;
    play(writeWav(QStringLiteral("late.wav"), test::smoothNoise(kRate * 3, 5), 1), false);
    EXPECT_TRUE(test::waitUntil([&] { return streamChanges > 0; }, 10000));
}

// The server drops the mix's connection (a restart, a killed client): the mix is rebuilt on a new
// connection at once, and the sink the lost one left behind is removed.
TEST_F(CapturePulseTest, AMixWhoseConnectionIsDroppedIsRebuiltWithoutLeavingItsSinkBehind) {
    play(writeWav(QStringLiteral("long.wav"), test::smoothNoise(kRate * 20, 91), 1), false);
    ASSERT_TRUE(test::waitUntil([&] { return sinkInputCount() >= 1; }, 20000));
    TapRecording recording;
    SystemAudioTapService tap(std::make_shared<PulseSystemAudioBackend>(), QCoreApplication::applicationPid());
    ASSERT_TRUE(tap.start(recording.handler()));
    // Counts our mix sinks: 2 would mean that the one of the lost connection was left behind, 0
    // that nothing was rebuilt.
    auto mixSinks = [&] {
        return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).count(QStringLiteral("quorix_system_audio_"));
    };
    ASSERT_EQ(mixSinks(), 1);
    // Only the connection is dropped; the tap is not told, and the test makes no call on it to
    // start it again.
    ASSERT_TRUE(dropClient(QStringLiteral("Quorix system audio")));
    const std::size_t before = recording.size();
    // Sound again within a few seconds, from one sink of ours.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto samples = recording.samples();
        // Needs more than one second of new audio, with over 90 of the last 100 frames sounding,
        // so a tap that delivers only silence does not pass. The size check comes first because it
        // also guarantees that 16000 samples exist to step back over.
        return samples.size() > before + 16000 &&
               soundingFrames(std::vector<float>(samples.end() - 16000, samples.end())) > 90;
    }, 8000)) << before << " then " << recording.size() << " sounding " << soundingFrames(recording.samples());
    EXPECT_TRUE(tap.isCapturing());
    EXPECT_EQ(tap.recordedStreams().size(), 1u);
    EXPECT_EQ(mixSinks(), 1);
    tap.stop(false);
    // The sink goes away after stop() has returned, so the final count has to wait for it.
    tap.waitUntilIdle();
    EXPECT_EQ(mixSinks(), 0);
}

TEST_F(CapturePulseTest, TheDefaultInputListenerOutlivesADroppedServerConnection) {
    PulseInputSystem input;
    std::atomic<int> changes{0};
    ASSERT_EQ(input.addDefaultInputListener([&] { ++changes; }), 0);
    ASSERT_TRUE(dropClient(QStringLiteral("Quorix devices")));
    EXPECT_NE(input.defaultInputDeviceId(), 0u);  // reconnects
    ASSERT_FALSE(clientOf(QStringLiteral("Quorix devices")).isEmpty());

    // Clears whatever the reconnection reported, so that only the change made next can count.
    changes = 0;
    // The output's monitor serves as a second source here, which changes the default without
    // loading another module.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_out.monitor")});
    EXPECT_TRUE(test::waitUntil([&] { return changes > 0; }, 10000));
}

// With the last microphone gone the server's default source is the monitor of an output; recording
// it would take the far side for the local user. It counts as no input until a real one is back.
TEST_F(CapturePulseTest, TheMonitorOfAnOutputIsNeverRecordedAsTheMicrophone) {
    pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_out.monitor")});
    // A monitor as default is reported as id 0, the same as having no input.
    EXPECT_EQ(PulseInputSystem().defaultInputDeviceId(), 0u);
    // There is no tap here, so the service captures the microphone alone.
    AudioCaptureService service({std::make_shared<PulseInputSystem>(), nullptr, dir_.filePath(QStringLiteral("Audio")), nullptr});
    std::atomic<int> micBuffers{0};
    QObject::connect(&service, &AudioCaptureService::audioBufferCaptured, [&](const CapturedAudioBuffer& buffer) {
        if (buffer.source == AudioSource::microphone) ++micBuffers;
    });
    QCoro::waitFor(service.startCapture());
    // Capture still starts without a usable microphone; it only reports an issue and can pick up a
    // real device later.
    EXPECT_TRUE(service.isRecording());
    EXPECT_FALSE(service.recordingIssue().isEmpty());
    // About 29 microphone buffers of 85 ms would fit into this time, so a count of zero is
    // telling.
    test::settle(2500);
    EXPECT_EQ(micBuffers, 0) << "the monitor was recorded as the microphone";

    pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_test_mic")});
    EXPECT_TRUE(test::waitUntil([&] { return micBuffers > 0; }, 15000));
    // The issue may be cleared a little after the first buffer arrives, so it is awaited too.
    EXPECT_TRUE(test::waitUntil([&] { return !service.recordingIssueValue().has_value(); }));
    service.stopCapture(false);
}

// Pauses are counted in microphone buffers: a buffer lasts about 85 ms (1365 samples after
// conversion to 16 kHz) whatever the device's rate.
TEST_F(CapturePulseTest, MicrophoneBuffersLastAsLongOnA16kHzAndA48kHzDevice) {
    const QString slowFifo = dir_.filePath(QStringLiteral("mic16k.fifo"));
    secondMicModule_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                              QStringLiteral("source_name=quorix_test_mic16k"), QStringLiteral("file=") + slowFifo,
                              QStringLiteral("format=float32le"), QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
    ASSERT_FALSE(secondMicModule_.isEmpty());
    // The 384000 samples last 24 seconds at this rate, well beyond what the test needs. As a
    // local, the feeder stops before TearDown unloads the module that reads its pipe.
    test::PipeFeeder slowFeeder(slowFifo, test::smoothNoise(kRate * 8, 12), 16000);
    slowFeeder.play();
    for (const auto& [source, rate] : {std::pair{QStringLiteral("quorix_test_mic"), 48000.0},
                                       std::pair{QStringLiteral("quorix_test_mic16k"), 16000.0}}) {
        // The default is switched before the service exists, so each round starts on its own
        // device instead of restarting onto it.
        pactl({QStringLiteral("set-default-source"), source});
        AudioCaptureService service({std::make_shared<PulseInputSystem>(), nullptr, dir_.filePath(QStringLiteral("Audio")), nullptr});
        std::vector<std::size_t> sizes;
        QObject::connect(&service, &AudioCaptureService::audioBufferCaptured, [&](const CapturedAudioBuffer& buffer) {
            if (buffer.source == AudioSource::microphone) sizes.push_back(buffer.samples->size());
        });
        QCoro::waitFor(service.startCapture());
        ASSERT_TRUE(service.micInputFormat());
        EXPECT_EQ(service.micInputFormat()->sampleRate, rate);
        // Sixteen buffers are about 1.4 seconds of audio and exactly as many as the average below
        // reads.
        ASSERT_TRUE(test::waitUntil([&] { return sizes.size() >= 16; }, 10000)) << source.toStdString();
        service.stopCapture(false);
        // The resampler holds back a little at first; past that, every buffer is the same length.
        const double steady = std::accumulate(sizes.begin() + 4, sizes.begin() + 16, 0.0) / 12.0;
        // At 48 kHz, 4096 frames become 1365.3 samples, while a 16 kHz device reaches the same
        // duration with about 1365 frames of its own. A fixed frame count for both would make the
        // slower device's buffers three times as long.
        EXPECT_NEAR(steady, 1365.0, 12.0) << source.toStdString();
    }
}

// A device can go away between the engine's start and the moment the capture service installs
// its change handler; that change must still reach the handler, or the microphone stays dead.
TEST_F(CapturePulseTest, AMicrophoneChangeBeforeTheHandlerIsSetStillReachesIt) {
    PulseMicrophoneEngine engine;
    // The tap goes in before the engine starts; its callback ignores the audio, since only the
    // change report matters here.
    engine.installTap(4096, [](const float*, std::uint32_t, std::uint64_t) {});
    ASSERT_TRUE(engine.start());
    // Suspending the source stands for the device going away, and it happens while no handler is
    // installed.
    pactl({QStringLiteral("suspend-source"), QStringLiteral("quorix_test_mic"), QStringLiteral("1")});
    // Gives the engine time to notice the change before there is anyone to tell.
    QThread::msleep(500);
    std::atomic<int> changes{0};
    // Nothing further happens to the device before the wait ends, so the call can only come from a
    // change the engine has remembered.
    engine.setConfigurationChangeHandler([&] { ++changes; });
    EXPECT_TRUE(test::waitUntil([&] { return changes > 0; }, 3000));
    // The source is resumed so that it is not left suspended on the shared server.
    pactl({QStringLiteral("suspend-source"), QStringLiteral("quorix_test_mic"), QStringLiteral("0")});
    engine.removeTapAndStop();
    // Checked after the stop, when the count is settled: the remembered change is reported once,
    // not again when the source resumes.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace quorix
