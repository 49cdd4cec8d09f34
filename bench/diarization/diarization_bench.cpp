// Real-time factor of the diarizer on ten minutes of synthetic conversation (one thread and every
// core), of one 10-second enrolment embedding, peak memory on two hours of audio and how soon a
// stopped two-hour diarization returns. The error table of the evaluation conversations is printed
// before the timings.
#include "engine/diarization/diarization_scoring.h"
#include "engine/diarization/energy_speech_gate.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_activity_regions.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/vad/silero_vad.h"
#include "support/conversation_generator.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <thread>

namespace {

const quorix::test::Conversation& tenMinutes() {
    static const quorix::test::Conversation conversation = [] {
        auto c = quorix::test::makeConversation(quorix::test::longConversationRecipe(600.0));
        c.samples.resize(600 * 16000, 0.0f);
        std::erase_if(c.reference, [](const quorix::test::ReferenceTurn& turn) { return turn.start >= 600.0; });
        for (auto& turn : c.reference) turn.end = std::min(turn.end, 600.0);
        return c;
    }();
    return conversation;
}

void diarizeTenMinutes(benchmark::State& state) {
    quorix::DiarizationConfig config;
    config.threads = static_cast<int>(state.range(0));
    const quorix::OfflineDiarizer diarizer(config);
    const auto& samples = tenMinutes().samples;
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto result = diarizer.diarize(samples);
        segments = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["RTF"] = benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(diarizeTenMinutes)->Arg(1)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// Speech regions from the trained voice-activity network alone: what the application's diarizer
// spends on top of the energy gate when the model is present.
void networkRegionsTenMinutes(benchmark::State& state) {
    const auto path = std::filesystem::path(QUORIX_SHARED_MODELS_DIR) / "silero-vad-v6.2.0.ggml.bin";
    auto network = quorix::SileroVad::load(path);
    if (!network) {
        state.SkipWithError("silero-vad-v6.2.0.ggml.bin is not in the shared model folder");
        return;
    }
    const quorix::VoiceActivityRegions regions(std::shared_ptr<const quorix::VoiceDetector>(std::move(*network)), 1.0, 0.5,
                                               static_cast<int>(state.range(0)));
    const auto& samples = tenMinutes().samples;
    for (auto _ : state) {
        auto found = regions.detect(samples);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["RTF"] = benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(networkRegionsTenMinutes)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void enrolmentEmbedding(benchmark::State& state) {
    const quorix::VoiceEmbedder embedder;
    const auto& samples = tenMinutes().samples;
    const std::span<const float> tenSeconds(samples.data() + 30 * 16000, 10 * 16000);
    for (auto _ : state) {
        auto embedding = embedder.embed(tenSeconds);
        benchmark::DoNotOptimize(embedding);
    }
    state.counters["RTF"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(enrolmentEmbedding)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two hours of continuous conversation (the ten minutes twelve times over): time and peak memory
// on top of the input itself, and whether the speakers are still those of the ten minutes (DER
// against the ten-minute reference repeated, speakers found).
void diarizeTwoHours(benchmark::State& state) {
    constexpr int kRepeats = 12;
    const auto& ten = tenMinutes();
    std::vector<float> samples;
    samples.reserve(ten.samples.size() * kRepeats);
    std::vector<quorix::test::ReferenceTurn> reference;
    for (int i = 0; i < kRepeats; ++i) {
        samples.insert(samples.end(), ten.samples.begin(), ten.samples.end());
        for (auto turn : ten.reference) {
            turn.start += 600.0 * i;
            turn.end += 600.0 * i;
            reference.push_back(turn);
        }
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    quorix::DiarizationConfig config;
    config.threads = static_cast<int>(state.range(0));
    const quorix::OfflineDiarizer diarizer(config);
    std::vector<quorix::DiarizationSegment> result;
    for (auto _ : state) result = diarizer.diarize(samples);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::vector<quorix::test::HypothesisTurn> hypothesis;
    for (const auto& s : result) hypothesis.push_back({s.speakerId, s.startTime, s.endTime});
    const auto score = quorix::test::scoreDiarization(reference, hypothesis);
    state.counters["RTF"] = benchmark::Counter(600.0 * kRepeats, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["segments"] = static_cast<double>(result.size());
    state.counters["speakers"] = static_cast<double>(score.hypothesisSpeakers);
    state.counters["DER_pct"] = 100.0 * score.rate();
    state.counters["peak_MB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
    state.counters["input_MB"] = static_cast<double>(samples.size() * sizeof(float)) / (1024.0 * 1024.0);
}
BENCHMARK(diarizeTwoHours)->Arg(3)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two hours of conversation made turn by turn (the ten-minute recipe run on): the spans of one voice
// recur in new orders and neighbours, unlike the twelve copies above. Speakers found and DER.
void diarizeTwoHoursOfTurns(benchmark::State& state) {
    const auto conversation = quorix::test::makeConversation(quorix::test::longConversationRecipe(7200.0));
    quorix::DiarizationConfig config;
    config.threads = static_cast<int>(state.range(0));
    const quorix::OfflineDiarizer diarizer(config);
    std::vector<quorix::DiarizationSegment> result;
    for (auto _ : state) result = diarizer.diarize(conversation.samples);
    std::vector<quorix::test::HypothesisTurn> hypothesis;
    for (const auto& s : result) hypothesis.push_back({s.speakerId, s.startTime, s.endTime});
    const auto score = quorix::test::scoreDiarization(conversation.reference, hypothesis);
    state.counters["RTF"] = benchmark::Counter(static_cast<double>(conversation.samples.size()) / 16000.0,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["speakers"] = static_cast<double>(score.hypothesisSpeakers);
    state.counters["DER_pct"] = 100.0 * score.rate();
}
BENCHMARK(diarizeTwoHoursOfTurns)->Arg(3)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The energy gate's regions, announced once found.
class AnnouncedRegions final : public quorix::SpeechRegionDetector {
public:
    std::vector<quorix::SpeechRegion> detect(std::span<const float> samples, std::stop_token = {}) const override {
        auto regions = gate_.detect(samples);
        found = true;
        found.notify_all();
        return regions;
    }
    mutable std::atomic<bool> found{false};

private:
    quorix::EnergySpeechGate gate_{1.0, 0.5};
};

// How soon a diarization of two hours (three threads) returns once it is asked to stop, the given
// number of milliseconds after its speech regions were found: the stop then lands in the
// features, the change detection, the clustering or the frame pass. The time is from the request
// to the return; "finished" is 1 when the call had ended before the request came.
void stopTwoHours(benchmark::State& state) {
    const auto& part = tenMinutes().samples;
    std::vector<float> samples;
    samples.reserve(part.size() * 12);
    for (int i = 0; i < 12; ++i) samples.insert(samples.end(), part.begin(), part.end());
    quorix::DiarizationConfig config;
    config.threads = 3;
    bool finished = false;
    for (auto _ : state) {
        const auto regions = std::make_shared<AnnouncedRegions>();
        const quorix::OfflineDiarizer diarizer(config, regions);
        std::stop_source stop;
        std::chrono::steady_clock::time_point returned;
        std::size_t segments = 0;
        std::jthread running([&] {
            segments = diarizer.diarize(samples, stop.get_token()).size();
            returned = std::chrono::steady_clock::now();
        });
        regions->found.wait(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        running.join();
        finished = segments > 0;
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(returned - asked).count()));
    }
    state.counters["finished"] = finished ? 1.0 : 0.0;
}
BENCHMARK(stopTwoHours)->Arg(0)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(40000)->ArgName("delay_ms")
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void printErrorTable() {
    const quorix::OfflineDiarizer diarizer;
    quorix::test::DiarizationScore total;
    int rightCounts = 0;
    const auto recipes = quorix::test::evaluationRecipes();
    std::printf("conversation  length  speakers  DER    missed  false-alarm  confusion\n");
    for (const auto& recipe : recipes) {
        const auto conversation = quorix::test::makeConversation(recipe);
        std::vector<quorix::test::HypothesisTurn> hypothesis;
        for (const auto& s : diarizer.diarize(conversation.samples)) hypothesis.push_back({s.speakerId, s.startTime, s.endTime});
        const auto score = quorix::test::scoreDiarization(conversation.reference, hypothesis);
        total.scored += score.scored;
        total.missed += score.missed;
        total.falseAlarm += score.falseAlarm;
        total.confusion += score.confusion;
        rightCounts += score.hypothesisSpeakers == conversation.speakerCount ? 1 : 0;
        std::printf("%-12s %6.1fs   %d of %d  %5.1f%%  %5.1f%%  %5.1f%%       %5.1f%%\n", recipe.name.c_str(),
                    static_cast<double>(conversation.samples.size()) / 16000.0, score.hypothesisSpeakers,
                    conversation.speakerCount, 100 * score.rate(), 100 * score.missed / score.scored,
                    100 * score.falseAlarm / score.scored, 100 * score.confusion / score.scored);
    }
    std::printf("overall DER %.1f%% (collar 0.25 s); speaker count right in %d of %zu\n\n", 100 * total.rate(),
                rightCounts, recipes.size());
    const auto& ten = tenMinutes();
    std::vector<quorix::test::HypothesisTurn> hypothesis;
    for (const auto& s : diarizer.diarize(ten.samples)) hypothesis.push_back({s.speakerId, s.startTime, s.endTime});
    const auto score = quorix::test::scoreDiarization(ten.reference, hypothesis);
    std::printf("ten-minute conversation: DER %.1f%%, %d speakers found of %d\n\n", 100 * score.rate(),
                score.hypothesisSpeakers, ten.speakerCount);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    printErrorTable();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
