// Statistics of one speaker over 100,000 statements (spread over 200 meetings), computed as the
// People page does it (on the loader's worker thread, awaited) and on the calling thread. The
// ratio of the two shows what handing the work to the worker costs. The page's main thread only
// takes over the finished result (the third measurement).
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "people/speaker_stats_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace quorix {
namespace {

constexpr int kStatements = 100000;
constexpr int kMeetings = 200;

struct Store {
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    QUuid speaker;
};

Store& store() {
    static Store* made = [] {
        auto* s = new Store;
        auto opened = ModelContainer::open({.storePath = QDir(s->folder.path()).filePath("Quorix.store")});
        if (!opened) qFatal("store: %s", qPrintable(opened.error().description()));
        s->container = *opened;
        auto context = s->container->mainContext();
        auto speaker = Speaker::create(QStringLiteral("Ada"), false);
        context->insert(speaker);
        s->speaker = speaker->id();
        std::vector<std::shared_ptr<Meeting>> meetings;
        const QDateTime start(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
        for (int m = 0; m < kMeetings; ++m) {
            meetings.push_back(Meeting::create(QStringLiteral("Meeting %1").arg(m), start, MeetingType::conversation));
            context->insert(meetings.back());
        }
        for (int i = 0; i < kStatements; ++i) {
            auto statement = Transcript::create(QStringLiteral("Statement number %1 with a few more words in it").arg(i),
                                                start.addSecs(i), start.addSecs(i + 4), AudioSource::microphone);
            context->insert(statement);
            statement->setMeeting(meetings[static_cast<size_t>(i % kMeetings)]);
            statement->setSpeaker(speaker);
            if (i % 10000 == 9999 && !context->save()) qFatal("save failed");
        }
        if (!context->save()) qFatal("save failed");
        return s;
    }();
    return *made;
}

void checkResult(benchmark::State& state, const std::expected<SpeakerStatsByID, SpeakerStatsError>& result) {
    if (!result || result->value(store().speaker).transcriptCount != kStatements) {
        state.SkipWithError("wrong statistics");
    }
}

void BM_StatsOnWorkerThread(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        auto future = SpeakerStatsLoader::computeStatsOffMain(s.container, nullptr);
        future.waitForFinished();
        checkResult(state, future.result());
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}

void BM_StatsOnCallingThread(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) checkResult(state, SpeakerStatsLoader::computeStats(*s.container, nullptr));
    state.SetItemsProcessed(state.iterations() * kStatements);
}

// What the main thread does with a finished result: take over the whole dictionary.
void BM_PublishOnMainThread(benchmark::State& state) {
    const auto result = SpeakerStatsLoader::computeStats(*store().container, nullptr);
    checkResult(state, result);
    SpeakerStatsByID shown;
    for (auto _ : state) {
        shown = *result;
        benchmark::DoNotOptimize(shown);
    }
}

BENCHMARK(BM_StatsOnWorkerThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatsOnCallingThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PublishOnMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
