// Opening the Meetings page over 5,000 meetings and a detail page over 3,000 statements: the time
// until the first paint, and the memory the page adds (resident set, from /proc/self/statm).
#include "core/app_settings.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/audio/fake_audio_output.h"
#include "review/audio_playback_service.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "speakers/speaker_id_service.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

namespace quorix {
namespace {

// Gives 0 when /proc/self/statm can't be read. The first field, the total program size, is read
// only to reach the second, the resident pages: 25,600 of them at 4,096 bytes each give 100 MB.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The store and the services that both benchmarks share. It has to stay at one address, because
// the callbacks set up in the constructor capture `this`, and `environment` borrows plain pointers
// to services that the unique_ptrs own.
struct World {
    QTemporaryDir folder;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Meeting> longMeeting;
    std::unique_ptr<SummarizationService> summaries;
    std::unique_ptr<SpeakerIDService> speakers;
    std::unique_ptr<AudioPlaybackService> playback;
    std::unique_ptr<MeetingConsolidationService> consolidation;
    ReviewEnvironment environment;

    World() {
        container = *ModelContainer::open({.storePath = folder.filePath(QStringLiteral("Quorix.store"))});
        auto context = container->mainContext();
        const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < 5000; ++i) {
            // Meetings start an hour apart and last half an hour, so none overlap: number 1 runs
            // from 10:00 to 10:30.
            auto meeting = Meeting::create(QStringLiteral("Meeting %1").arg(i), start.addSecs(i * 3600),
                                           MeetingType::conversation, std::nullopt, std::nullopt, {"Ana", "Ben"});
            meeting->setEndTime(start.addSecs(i * 3600 + 1800));
            meeting->setProcessingStatusRaw(QStringLiteral("ready"));
            context->insert(meeting);
            // The first meeting alone receives the statements below; the other 4,999 stay without
            // any.
            if (i == 0) longMeeting = meeting;
        }
        for (int i = 0; i < 3000; ++i) {
            auto statement = Transcript::create(QStringLiteral("Statement number %1 says something of average length.").arg(i),
                                                start.addSecs(i), start.addSecs(i + 1), AudioSource::microphone);
            statement->setMeeting(longMeeting);
            context->insert(statement);
        }
        (void)context->save();
        IntelligenceEnvironment intelligence;
        intelligence.mainContext = [this] { return container->mainContext(); };
        summaries = std::make_unique<SummarizationService>(intelligence);
        speakers = std::make_unique<SpeakerIDService>(SpeakerEnvironment{[this] { return container; }});
        playback = std::make_unique<AudioPlaybackService>(
            AudioPlaybackService::Options{folder.path(), folder.path(), std::make_shared<FakeAudioOutput>()});
        consolidation = std::make_unique<MeetingConsolidationService>();
        environment.context = context;
        environment.summaries = summaries.get();
        environment.speakers = speakers.get();
        environment.playback = playback.get();
        environment.consolidation = consolidation.get();
    }
};

// Built on the first call, which has to come after main creates the QApplication. It is never
// deleted, so its services are not torn down after the application object has gone.
World& world() {
    static World* instance = new World();
    return *instance;
}

void BM_MeetingsListFirstPaint(benchmark::State& state) {
    // Fetched ahead of the loop, so that filling the store is not counted in the timings.
    World& w = world();
    double added = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        MeetingHistoryView page(w.environment);
        page.resize(1200, 800);
        page.show();
        // Renders the page into a pixmap at once, so the paint happens without a turn of the event
        // loop.
        page.grab();
        // Read while the page is still alive. Each pass overwrites the figure, so the counter
        // reports the last of the three, which may reuse memory that earlier pages released.
        added = residentMegabytes() - before;
    }
    state.counters["added_MB"] = added;
}
// A fixed count keeps the library from choosing its own number of passes.
BENCHMARK(BM_MeetingsListFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DetailPageWith3000StatementsFirstPaint(benchmark::State& state) {
    World& w = world();
    double added = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        // The page is also destroyed inside the loop body, so its teardown is part of the measured
        // time.
        MeetingSummaryView page(w.longMeeting, w.environment);
        page.resize(900, 800);
        page.show();
        page.grab();
        added = residentMegabytes() - before;
    }
    state.counters["added_MB"] = added;
}
BENCHMARK(BM_DetailPageWith3000StatementsFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed; this
    // replaces any value the caller set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    // Set before the benchmarks run, since the first of them builds the shared services and pages.
    quorix::AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
