// Cost of voice-activity detection per second of audio, fed in the 4096-sample batches the service
// uses, with the stream state carried from batch to batch. "core_pct" is the share of one core the
// detector needs to keep up with one live source.
#include "engine/vad/energy_vad.h"
#include "engine/vad/silero_model_file.h"
#include "engine/vad/silero_vad.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Only whole batches are fed here: at 16 kHz the 160000 samples make 39 batches, and the last 256
// samples are left out.
constexpr std::size_t kBatch = 4096;
constexpr double kAudioSeconds = 10.0;

const std::string& modelPath() {
    static const std::string path = std::string(QUORIX_SHARED_MODELS_DIR) + "/silero-vad-v6.2.0.ggml.bin";
    return path;
}

// The fixed seed gives every benchmark the same noise, so their figures can be compared.
std::vector<float> testAudio() {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(static_cast<std::size_t>(kAudioSeconds * quorix::kVadSampleRate));
    for (float& sample : audio) {
        sample = noise(random);
    }
    return audio;
}

// One iteration is one pass over the audio. The stream state is not reset between iterations, so a
// later pass continues from the end of the one before.
void runDetector(benchmark::State& state, const quorix::VoiceDetector& vad) {
    const std::vector<float> audio = testAudio();
    quorix::VadState stream = vad.makeState();
    for (auto _ : state) {
        for (std::size_t at = 0; at + kBatch <= audio.size(); at += kBatch) {
            auto result = vad.process(stream, std::span(audio).subspan(at, kBatch));
            benchmark::DoNotOptimize(result->probability);
            stream = std::move(result->state);
        }
    }
    // Integer division drops the part batch, so only audio really fed is counted: 39 * 4096
    // samples, or 9.984 s.
    const double seconds = static_cast<double>(audio.size() / kBatch * kBatch) / quorix::kVadSampleRate;
    state.counters["audio_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    // The rate is (seconds / 100) * iterations / time, and inverting it gives 100 * time per pass
    // / seconds of audio. A pass of 10 ms over 9.984 s comes to about 0.1 %.
    state.counters["core_pct"] = benchmark::Counter(
        seconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SileroVad(benchmark::State& state) {
    if (!std::filesystem::exists(modelPath())) {
        state.SkipWithError("silero-vad-v6.2.0.ggml.bin is not in the shared model folder");
        return;
    }
    // Loaded before the timed loop, so reading the file is not part of the detection cost;
    // BM_SileroVadLoad measures that.
    const auto vad = quorix::SileroVad::load(modelPath());
    if (!vad) {
        state.SkipWithError(vad.error().message.c_str());
        return;
    }
    runDetector(state, **vad);
}
BENCHMARK(BM_SileroVad)->Unit(benchmark::kMillisecond);

// The network alone on the build for the baseline instruction set (what a processor without AVX2 runs).
void BM_SileroNetworkBaseline(benchmark::State& state) {
    const auto model = quorix::readSileroModelFile(modelPath());
    if (!model) {
        state.SkipWithError(model.error().message.c_str());
        return;
    }
    const quorix::SileroNetwork& net = model->network;
    quorix::SileroNetwork::Scratch scratch;
    // Done once, outside the timing; the same scratch then serves every step.
    net.prepare(scratch);
    std::vector<float> hidden(static_cast<std::size_t>(net.lstmHidden), 0.0f);
    std::vector<float> cell = hidden;
    const std::vector<float> audio = testAudio();
    // Keeps 64 samples in the buffer beyond the last step's 512. With 160000 samples this gives
    // 312 steps; the last begins at 159232, and 576 samples from there end at 159808, still
    // inside.
    const std::size_t steps = (audio.size() - 64) / 512;
    for (auto _ : state) {
        for (std::size_t s = 0; s < steps; ++s) {
            // The kernel is named explicitly, so the baseline build is timed even on a processor
            // that has AVX2.
            benchmark::DoNotOptimize(net.step(audio.data() + s * 512, hidden.data(), cell.data(), scratch,
                                              quorix::SileroNetwork::Kernel::Baseline));
        }
    }
    const double seconds = static_cast<double>(steps * 512) / quorix::kVadSampleRate;
    state.counters["core_pct"] = benchmark::Counter(
        seconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SileroNetworkBaseline)->Unit(benchmark::kMillisecond);

void BM_EnergyVad(benchmark::State& state) {
    const quorix::EnergyVad vad;
    runDetector(state, vad);
}
BENCHMARK(BM_EnergyVad)->Unit(benchmark::kMicrosecond);

void BM_SileroVadLoad(benchmark::State& state) {
    if (!std::filesystem::exists(modelPath())) {
        state.SkipWithError("silero-vad-v6.2.0.ggml.bin is not in the shared model folder");
        return;
    }
    // Each loaded detector is destroyed at the end of its iteration, so the time includes freeing
    // it as well as loading it.
    for (auto _ : state) {
        auto vad = quorix::SileroVad::load(modelPath());
        benchmark::DoNotOptimize(vad);
    }
}
BENCHMARK(BM_SileroVadLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
