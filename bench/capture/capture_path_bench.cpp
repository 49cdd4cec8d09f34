// CPU cost of the capture buffer path (conversion, segment write, sidecar, heartbeats and the
// hand-off for speech detection) per second of audio, for both sources, through the capture
// service's own code path. The audio comes from a WAV file (48 kHz stereo): the microphone gets
// its first channel in 4096-frame buffers, the system audio gets both channels in 10 ms cycles.
// Usage: capture_path_bench [seconds-of-audio] [file.wav]
#include "core/clock.h"
#include "capture/audio_capture_service.h"
#include "platform/audio/fake_audio_input_system.h"
#include "platform/audio/fake_system_audio_backend.h"
#include "supervision/audio_heartbeat_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

// Counts CPU time of all the process's threads, so work done on writer threads is included, while
// time spent asleep or waiting is not.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A speech-like test recording: a voiced tone with moving pitch under noise, in bursts.
std::vector<float> synthesize(const QString& path, int seconds) {
    const int rate = 48000;
    std::vector<float> stereo(std::size_t(rate) * std::size_t(seconds) * 2);
    // The fixed seed gives the same noise on each run, so runs can be compared.
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0;
    for (std::size_t frame = 0; frame < stereo.size() / 2; ++frame) {
        const double t = double(frame) / rate;
        const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
        // The phase is summed frame by frame because the pitch swings between 100 and 180 Hz;
        // computing it from the time and the current pitch would distort the tone.
        phase += 2 * M_PI * pitch / rate;
        // Voiced for the first 1.4 s of every 2 s; the pauses hold only the noise added below.
        const float voiced = std::fmod(t, 2.0) < 1.4 ? float(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase)) : 0.0f;
        stereo[2 * frame] = voiced + noise(generator);
        stereo[2 * frame + 1] = 0.8f * voiced + noise(generator);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    // Counts frames, not floats: 30 s is 1,440,000 frames from 2,880,000 floats.
    sf_writef_float(file, stereo.data(), sf_count_t(stereo.size() / 2));
    sf_close(file);
    return stereo;
}

// Returns interleaved left and right samples. Ends the process with status 2 if the file can't be
// opened or has another rate or channel count, since the feeding code assumes 48 kHz stereo.
std::vector<float> readStereo(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2 || info.samplerate != 48000) {
        std::fprintf(stderr, "%s: a 48 kHz stereo file is needed\n", qPrintable(path));
        std::exit(2);
    }
    std::vector<float> stereo(std::size_t(info.frames) * 2);
    sf_readf_float(file, stereo.data(), info.frames);
    sf_close(file);
    return stereo;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace quorix;
    // At least 10 s; text that isn't a number reads as 0 and so also gives 10.
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    QTemporaryDir dir;
    const QString wav = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath(QStringLiteral("recording.wav"));
    // The made recording is written and then read back, so both cases use samples from the same
    // reader. Its 30 s are looped to fill the requested length.
    const std::vector<float> recording = argc > 2 ? readStereo(wav) : (synthesize(wav, 30), readStereo(wav));
    const std::size_t recordedFrames = recording.size() / 2;

    // Time moves only as buffers are fed, so the service sees the audio's own pace while the loop
    // runs as fast as the CPU allows.
    auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
    Clock::setShared(clock);
    auto input = std::make_shared<FakeAudioInputSystem>();
    input->scriptEngines({FakeMicrophoneEngine::Script{{48000, 1}, {48000, 1}, std::nullopt, false}});
    auto backend = std::make_shared<FakeSystemAudioBackend>();
    backend->setStreams({{10, 4242, true}});
    SystemAudioTapService tap(backend, QCoreApplication::applicationPid());
    AudioCaptureService service({input, &tap, dir.filePath(QStringLiteral("Audio")), &AudioHeartbeatStore::shared()});
    std::size_t handedOff = 0;
    QObject::connect(&service, &AudioCaptureService::audioBufferCaptured,
                     [&](const CapturedAudioBuffer& buffer) { handedOff += buffer.samples->size(); });
    QCoro::waitFor(service.startCapture());
    FakeMicrophoneEngine* engine = input->latestEngine();

    auto measure = [&](const char* name, auto&& feedOneBuffer, std::size_t framesPerBuffer) {
        // Whole buffers only: 600 s in 4096-frame buffers gives 7031, or 599.98 s, which is why
        // the costs below are divided by the audio actually fed.
        const std::size_t buffers = std::size_t(seconds) * 48000 / framesPerBuffer;
        handedOff = 0;
        const double before = processCpuSeconds();
        for (std::size_t i = 0; i < buffers; ++i) {
            // Wraps so that a buffer never runs past the recording's end, which must be longer
            // than one buffer. With 1,440,000 frames, buffer 351 would start at 1,437,696 and
            // starts at 1,792 instead.
            const std::size_t start = (i * framesPerBuffer) % (recordedFrames - framesPerBuffer);
            feedOneBuffer(start, framesPerBuffer);
            clock->advance(double(framesPerBuffer) / 48000.0);
            if (i % 64 == 0) QCoreApplication::processEvents();
        }
        // Pending events and sidecar writes are finished before the CPU clock is read, so their
        // cost counts towards this source.
        QCoreApplication::processEvents();
        service.waitForSidecars();
        const double cpu = processCpuSeconds() - before;
        const double audioSeconds = double(buffers * framesPerBuffer) / 48000.0;
        std::printf("%-13s %7.1f s of audio: %7.3f s CPU = %6.3f ms per second of audio = %6.3f%% of one core (%zu samples handed on)\n",
                    name, audioSeconds, cpu, cpu / audioSeconds * 1000.0, cpu / audioSeconds * 100.0, handedOff);
        return cpu / audioSeconds * 100.0;
    };

    std::vector<float> mono(4096);
    const double mic = measure("microphone", [&](std::size_t start, std::size_t frames) {
        // This copy is inside the measured time, so the result includes it.
        for (std::size_t f = 0; f < frames; ++f) mono[f] = recording[2 * (start + f)];
        engine->deliver(mono.data(), std::uint32_t(frames), 1);
    }, 4096);
    std::vector<float> cycle;
    const double system = measure("system audio", [&](std::size_t start, std::size_t frames) {
        cycle.assign(recording.begin() + std::ptrdiff_t(2 * start), recording.begin() + std::ptrdiff_t(2 * (start + frames)));
        backend->runCycle(cycle);
    }, 480);
    service.stopCapture(false);
    service.waitForSidecars();
    // The sources were fed one after the other, so this sum is an estimate for both running
    // together.
    std::printf("both sources: %.3f%% of one core (target: under 1%%)\n", mic + system);
    Clock::setShared(nullptr);
    return 0;
}
