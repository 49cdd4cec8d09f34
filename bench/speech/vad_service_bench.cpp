// Cost of speech detection through the service path: capture-sized buffers into VADService (pre-roll,
// speech buffers, batch cutting, the detector on the worker pool, results applied on the main
// thread), for the trained detector and for the energy fallback. Prints CPU time of the whole process
// per second of audio and as a percentage of one core.
#include "core/clock.h"
#include "engine/vad/silero_vad.h"
#include "speech/vad_service.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>

namespace {

using namespace quorix;

constexpr std::size_t kBufferSamples = 512;
constexpr double kAudioSeconds = 60.0;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "vad-service-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A minute of audio: bursts of a voiced-like tone in noise, separated by quiet stretches.
const std::vector<float>& audio() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(static_cast<std::size_t>(kAudioSeconds * 16000));
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 0.002f);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            const bool voiced = std::fmod(t, 6.0) < 3.0;
            const double tone = voiced ? 0.08 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) : 0.0;
            out[i] = static_cast<float>(tone) + noise(random);
        }
        return out;
    }();
    return samples;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void runThroughService(benchmark::State& state, std::shared_ptr<const VoiceDetector> detector) {
    application();
    VADEnvironment env;
    env.loadDetector = [detector](std::function<void(VoiceDetectorLoad)> done) {
        if (detector) return done(detector);
        done(std::unexpected(QStringLiteral("energy fallback")));
    };
    env.chunkSink = [](SpeechChunk chunk) { benchmark::DoNotOptimize(chunk.samples.data()); };
    VADService service(env);
    QCoreApplication::processEvents();
    const auto& samples = audio();
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        for (std::size_t at = 0; at + kBufferSamples <= samples.size(); at += kBufferSamples) {
            auto buffer = std::make_shared<const std::vector<float>>(samples.begin() + at,
                                                                     samples.begin() + at + kBufferSamples);
            service.processBuffer(AudioSource::microphone, buffer);
            // Faster than real time the queue would overflow and drop batches; let each catch up.
            if (service.pendingDetectorItems(AudioSource::microphone) > 0) {
                bool idle = false;
                service.whenDetectorIdle(AudioSource::microphone, [&] { idle = true; });
                while (!idle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        cpu += processCpuSeconds() - before;
    }
    state.counters["dropped_batches"] = service.channelGeneration(AudioSource::microphone);
    const double perAudioSecond = cpu / (static_cast<double>(state.iterations()) * kAudioSeconds);
    state.counters["cpu_ms_per_audio_s"] = perAudioSecond * 1000.0;
    state.counters["core_pct"] = perAudioSecond * 100.0;
}

void BM_ServiceWithTrainedDetector(benchmark::State& state) {
    const std::string path = std::string(QUORIX_SHARED_MODELS_DIR) + "/silero-vad-v6.2.0.ggml.bin";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("../shared/models/silero-vad-v6.2.0.ggml.bin is absent");
        return;
    }
    auto loaded = SileroVad::load(path);
    if (!loaded) {
        state.SkipWithError(loaded.error().message.c_str());
        return;
    }
    runThroughService(state, std::shared_ptr<const VoiceDetector>(std::move(*loaded)));
}

void BM_ServiceWithEnergyFallback(benchmark::State& state) { runThroughService(state, nullptr); }

BENCHMARK(BM_ServiceWithTrainedDetector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ServiceWithEnergyFallback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
