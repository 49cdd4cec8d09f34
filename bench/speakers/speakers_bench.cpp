// The voice library's costs: one decision against a large library, and the backfill's work on the
// main thread (the longest stretch between two turns of the event loop is what the interface feels).
#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "model/voice_embedding.h"
#include "speakers/speaker_id_service.h"
#include "speakers/voice_match.h"

#include "gui_stall_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace quorix {
namespace {

// Independent normal draws scaled to unit length point in a random direction, so two such voices
// are nearly orthogonal: over 256 values their cosine stays around 0, give or take 0.06.
std::vector<float> randomVoice(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> values(256);
    for (float& value : values) value = normal(random);
    return *voiceprint::l2Normalized(values);
}

// A voice close to `base` (cosine about 0.9).
std::vector<float> near(const std::vector<float>& base, std::mt19937& random) {
    std::vector<float> noise = randomVoice(random);
    // Both vectors have length 1 and are almost orthogonal, so the sum is about sqrt(1 + 0.45 *
    // 0.45) = 1.097 long and its cosine with the base is 1 / 1.097 = 0.91. The base needs at least
    // as many values as the noise.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = base[i] + 0.45f * noise[i];
    return *voiceprint::l2Normalized(noise);
}

// The speakers belong to no store until the caller inserts them. When given, `voices` receives the
// voice each speaker's samples scatter around, at the speaker's own index.
std::vector<std::shared_ptr<Speaker>> makeLibrary(int speakers, int samples, std::mt19937& random,
                                                  std::vector<std::vector<float>>* voices = nullptr) {
    std::vector<std::shared_ptr<Speaker>> library;
    for (int s = 0; s < speakers; ++s) {
        const auto voice = randomVoice(random);
        if (voices) voices->push_back(voice);
        auto speaker = Speaker::create(QStringLiteral("Speaker %1").arg(s), false);
        QList<QByteArray> blocks;
        for (int i = 0; i < samples; ++i) blocks.append(encodeEmbedding(near(voice, random)));
        speaker->setEmbeddings(blocks);
        speaker->setSampleCount(samples);
        library.push_back(speaker);
    }
    return library;
}

void BM_DecideAgainstLibrary(benchmark::State& state) {
    std::mt19937 random(7);
    std::vector<std::vector<float>> voices;
    const auto library = makeLibrary(static_cast<int>(state.range(0)), 20, random, &voices);
    // A fresh draw around the middle speaker's voice, index 250 of 500, so it equals none of the
    // 20 stored samples.
    const auto query = near(voices[voices.size() / 2], random);
    for (auto _ : state) {
        auto decision = decideVoice(library, query, QStringLiteral("microphone"), 5.0);
        benchmark::DoNotOptimize(decision);
    }
    state.counters["speakers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DecideAgainstLibrary)->Arg(500)->Unit(benchmark::kMillisecond);

// 5,000 statements without speaker, half of them of known voices, decided by one backfill run on a
// store file. Reports the whole run and the longest time the main thread was not free.
void BM_BackfillFiveThousandStatements(benchmark::State& state) {
    // QCoreApplication keeps a reference to argc and needs argv for its whole life, and a process
    // may hold just one instance, so all of these are static and shared by the runs with 20 and
    // 500 speakers.
    static int argc = 1;
    static char name[] = "speakers_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    QLoggingCategory::setFilterRules(QStringLiteral("com.quorix.app.speaker.info=false"));
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the container and the service, so the folder is removed after both are
        // destroyed.
        QTemporaryDir folder;
        auto container = *ModelContainer::open({.storePath = folder.filePath("Quorix.store")});
        auto context = container->mainContext();
        std::mt19937 random(11);
        std::vector<std::vector<float>> voices;
        for (const auto& speaker : makeLibrary(static_cast<int>(state.range(0)), 20, random, &voices)) {
            context->insert(speaker);
        }
        auto meeting = Meeting::create(QStringLiteral("Conversation"), Clock::shared()->now(), MeetingType::conversation);
        context->insert(meeting);
        for (int i = 0; i < 5000; ++i) {
            const auto now = Clock::shared()->now();
            auto statement = Transcript::create(QStringLiteral("words"), now, now.addSecs(5), AudioSource::microphone);
            // Even statements resemble a library voice, odd ones a stranger. Both library sizes
            // are even, so only even indexes are hit: with 20 speakers, ten of them get 250
            // statements each.
            const auto voice = i % 2 == 0 ? near(voices[static_cast<size_t>(i) % voices.size()], random) : randomVoice(random);
            statement->setSpeakerEmbeddingData(encodeEmbedding(voice));
            context->insert(statement);
            statement->setMeeting(meeting);
        }
        if (!context->save()) state.SkipWithError("save failed");
        SpeakerIDService library(SpeakerEnvironment{[&] { return container; }});
        // Loaded while timing is paused, so the figures cover the backfill without this first
        // read.
        library.loadSpeakerCache();
        state.ResumeTiming();

        QElapsedTimer run;
        run.start();
        // Started before the backfill, so work done directly inside startBackfill counts as a
        // stall too.
        bench::GuiStallMeter stalls(0);
        library.startBackfill();
        while (library.isBackfillRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double longest = stalls.stopAndLongestMs();
        state.counters["run_ms"] = static_cast<double>(run.elapsed());
        state.counters["longest_block_ms"] = longest;
    }
    state.counters["speakers"] = static_cast<double>(state.range(0));
}
// One iteration, because each builds a whole store and the counters set in the loop keep just the
// last run's values.
BENCHMARK(BM_BackfillFiveThousandStatements)->Arg(20)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix

BENCHMARK_MAIN();
