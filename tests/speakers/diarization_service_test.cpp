/*
 * Tests the service that loads a streaming embedder and an offline diarizer in the background,
 * tries failed loads again and runs passes and voice extractions off the test's thread. A test
 * picks a factory whose parts can fail, wait or be held, lets `loaded` see the first load through,
 * and then acts on the service while the event loop turns. The order of steps matters most in the
 * stop tests: the work is first caught at a known point, then stopped, and only then let go on.
 */
#include "speakers/diarization_service.h"

#include "core/clock.h"
#include "core/error_reporter.h"
#include "engine/diarization/offline_diarizer.h"
#include "engine/diarization/voice_embedder.h"
#include "held_speech_regions.h"
#include "speech/voice_detector_loader.h"
#include "support/conversation_generator.h"
#include "support/core_application.h"
#include "support/error_report_capture.h"
#include "support/event_loop.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFuture>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>

#include <sys/resource.h>

namespace quorix {
namespace {

// Expected from modelDownloadError() while the streaming part is missing, even if the offline one
// has loaded, and gone once the streaming part loads.
const QString kDownloadMessage = QStringLiteral(
    "No internet connection — speaker diarization models couldn't be downloaded. Connect to the internet and restart "
    "Quorix.");

// A factory whose two parts fail until they are told to work.
struct SwitchableFactory {
    // Shared pointers, because the makers copy them: a test can flip a flag after the service took
    // the factory, and a load still running keeps the flags alive. Atomic, because the load reads
    // them on another thread than the test's.
    std::shared_ptr<std::atomic<bool>> streamingWorks = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> offlineWorks = std::make_shared<std::atomic<bool>>(false);
    // While set, making the embedder waits (a load that is still running).
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    // Wraps the engine's own makers, so a part that is told to work yields a real embedder or
    // diarizer rather than a stub.
    DiarizerFactory factory() const {
        const DiarizerFactory engine = DiarizerFactory::engine();
        DiarizerFactory made;
        made.makeStreaming = [engine, works = streamingWorks,
                              hold = hold]() -> std::expected<std::shared_ptr<const VoiceEmbedder>, QString> {
            while (*hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Read at every call and after the hold has ended, so a retry goes by the flag's value
            // at that moment.
            if (!*works) return std::unexpected(QStringLiteral("streaming unavailable"));
            return engine.makeStreaming();
        };
        made.makeOffline = [engine, works = offlineWorks]() -> std::expected<std::shared_ptr<const OfflineDiarizer>, QString> {
            if (!*works) return std::unexpected(QStringLiteral("offline unavailable"));
            return engine.makeOffline();
        };
        return made;
    }
};

// The manual clock stands here when a service is made, so the retry tests count their 600 s steps
// from this time.
QDateTime start() { return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC); }

// The voice an extraction arrives at, the event loop turning meanwhile.
std::optional<std::vector<float>> extracted(QFuture<std::optional<std::vector<float>>> extraction) {
    // A wait that times out fails the test here but still returns nothing, since result() on an
    // unfinished future would block the thread. Callers that expect no voice therefore rely on
    // this check to tell a timeout from a real empty answer.
    EXPECT_TRUE(test::waitUntil([&] { return extraction.isFinished(); }, 60'000));
    return extraction.isFinished() ? extraction.result() : std::nullopt;
}

class DiarizationServiceTest : public ::testing::Test {
protected:
    // The application object must exist before an event loop can turn, and the clock must be in
    // place before a service takes its first time from it.
    void SetUp() override {
        test::ensureCoreApplication();
        clock = std::make_shared<ManualClock>(start());
        Clock::setShared(clock);
    }
    void TearDown() override { Clock::setShared(nullptr); }

    // Makes a service and returns it once its first load attempt has ended, whether or not the
    // parts loaded. The signal is connected before the event loop gets to turn, so that the end of
    // the attempt is counted.
    std::unique_ptr<DiarizationService> loaded(const DiarizerFactory& factory) {
        auto service = std::make_unique<DiarizationService>(factory);
        int attempts = 0;
        const auto counting =
            QObject::connect(service.get(), &DiarizationService::loadAttemptFinished, [&attempts] { ++attempts; });
        EXPECT_TRUE(test::waitUntil([&] { return attempts == 1; }));
        // The slot writes to the local `attempts`, which is gone after the return; a later retry
        // would otherwise write to dead memory.
        QObject::disconnect(counting);
        return service;
    }

    std::shared_ptr<ManualClock> clock;
};

TEST_F(DiarizationServiceTest, AFailedLoadSetsBothMessagesAndReportsEachDiarizer) {
    test::ErrorReportCapture sink;
    test::MessageCapture log;
    SwitchableFactory failing;
    const auto service = loaded(failing.factory());
    EXPECT_FALSE(service->isReady());
    EXPECT_FALSE(service->isInitializing());
    EXPECT_EQ(service->modelDownloadError(), kDownloadMessage);
    // Both failures write this text and the offline one, reported second, is what remains. When
    // only the embedder fails, the text names the streaming diarizer, as the next test shows.
    EXPECT_EQ(service->errorMessage(), "Failed to load offline diarizer: offline unavailable");
    // Fatal, because the next lines index both reports.
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_EQ(sink.reports[0].extras.value("mode"), "streaming");
    EXPECT_EQ(sink.reports[1].extras.value("mode"), "offline");
    EXPECT_TRUE(log.contains("Streaming diarizer init error: streaming unavailable"));
    EXPECT_TRUE(log.contains("Offline diarizer init error: offline unavailable"));
    // Without a diarizer nothing is diarized and nothing is embedded.
    QCoro::Task<std::vector<SpeakerSegment>> diarizing = service->diarizeOffline(std::vector<float>(16000, 0.1f));
    EXPECT_TRUE(QCoro::waitFor(diarizing).empty());
    EXPECT_FALSE(service->isProcessing());
    EXPECT_FALSE(extracted(service->extractEmbedding(std::vector<float>(32000, 0.1f))).has_value());
}

TEST_F(DiarizationServiceTest, RetriesAtMostEveryTenMinutesUntilBothLoad) {
    test::ErrorReportCapture sink;
    SwitchableFactory factory;
    *factory.offlineWorks = true;  // offline only: ready, but the embedder is missing
    const auto service = loaded(factory.factory());
    EXPECT_TRUE(service->isReady());
    EXPECT_EQ(service->modelDownloadError(), kDownloadMessage);
    EXPECT_FALSE(extracted(service->extractEmbedding(std::vector<float>(32000, 0.1f))).has_value());

    int attempts = 0;
    QObject::connect(service.get(), &DiarizationService::loadAttemptFinished, [&attempts] { ++attempts; });
    // The time is passed in rather than read from the clock. The first attempt was at 0 s, so 599
    // s is one second short and must leave neither a running retry nor a breadcrumb.
    service->retryInitIfNeeded(start().addSecs(599));
    EXPECT_FALSE(service->initRetryInFlight());
    EXPECT_FALSE(sink.breadcrumbs.contains("diarization: retrying diarizer init"));

    // Still failing at 600 s: tried, and due again 600 s later.
    service->retryInitIfNeeded(start().addSecs(600));
    EXPECT_TRUE(service->initRetryInFlight());
    ASSERT_TRUE(test::waitUntil([&] { return !service->initRetryInFlight(); }));
    EXPECT_EQ(attempts, 1);
    // A failed attempt moves the mark too: the next one is due at 600 + 600 = 1200 s, and 1199 s
    // is refused again.
    EXPECT_EQ(service->lastInitAttemptAt(), start().addSecs(600));
    service->retryInitIfNeeded(start().addSecs(1199));
    EXPECT_FALSE(service->initRetryInFlight());

    // Captures from here on, so the line about all models being ready can only come from the retry
    // at 1200 s.
    test::MessageCapture log;
    *factory.streamingWorks = true;
    service->retryInitIfNeeded(start().addSecs(1200));
    ASSERT_TRUE(test::waitUntil([&] { return !service->initRetryInFlight(); }));
    EXPECT_TRUE(service->hasStreamingDiarizer());
    EXPECT_TRUE(service->modelDownloadError().isEmpty());
    EXPECT_EQ(service->errorMessage(), "Failed to load streaming diarizer: streaming unavailable");  // kept
    EXPECT_TRUE(log.contains("All models ready (on-device)"));
    // Two tries, at 600 s and at 1200 s; the calls refused at 599 s and 1199 s leave no
    // breadcrumb.
    EXPECT_EQ(sink.breadcrumbs.count("diarization: retrying diarizer init"), 2);
    EXPECT_TRUE(sink.breadcrumbs.contains("diarization: diarizer recovered after retry"));
    // Both loaded: retries do nothing.
    service->retryInitIfNeeded(start().addSecs(5000));
    EXPECT_FALSE(service->initRetryInFlight());
}

TEST_F(DiarizationServiceTest, ARetryDuringTheFirstLoadReturnsAtOnce) {
    SwitchableFactory factory;
    *factory.hold = true;
    DiarizationService service(factory.factory());
    int attempts = 0;
    QObject::connect(&service, &DiarizationService::loadAttemptFinished, [&attempts] { ++attempts; });
    // The load has to be under way, held inside the embedder's maker, before the retry is asked
    // for.
    ASSERT_TRUE(test::waitUntil([&] { return service.isInitializing(); }));
    // 600 s makes the retry due, so it is the running load and not the waiting time that ends it
    // early.
    service.retryInitIfNeeded(start().addSecs(600));
    EXPECT_TRUE(service.initRetryInFlight());
    // Its attempt returns at once and the flag is cleared right after, while the first load runs on.
    ASSERT_TRUE(test::waitUntil([&] { return !service.initRetryInFlight(); }));
    EXPECT_TRUE(service.isInitializing());
    // The attempt that gave way does not count as a finished load, so it sends no signal.
    EXPECT_EQ(attempts, 0);
    *factory.hold = false;
    ASSERT_TRUE(test::waitUntil([&] { return attempts == 1; }));
    // Leaves time for a second signal to arrive, which the count below would then show.
    test::settle();
    EXPECT_EQ(attempts, 1);
}

TEST_F(DiarizationServiceTest, DiarizesOnAWorkerAndLogsSegmentsAndSpeakers) {
    const auto service = loaded(DiarizerFactory::engine());
    ASSERT_TRUE(service->isReady());
    // The voices are synthesized by external programs; the shell finds out whether both are
    // installed.
    if (std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "espeak-ng and sox are needed";
    }
    // Voice A, voice B, voice A again: three turns of two voices.
    const auto& voices = test::conversationVoices();
    const auto& sentences = test::conversationSentences();
    std::vector<float> samples;
    // Each row is a voice and its first and last sentence, both included: {1, 4, 6} has voice 1
    // speak sentences 4, 5 and 6. Voice 0 returns with other sentences, so only the sound of the
    // voice can link its two turns.
    const int turns[][3] = {{0, 0, 2}, {1, 4, 6}, {0, 9, 12}};
    for (const auto& turn : turns) {
        for (int sentence = turn[1]; sentence <= turn[2]; ++sentence) {
            const auto speech = test::synthesizeSpeech(voices[static_cast<std::size_t>(turn[0])],
                                                       sentences[static_cast<std::size_t>(sentence)]);
            samples.insert(samples.end(), speech.begin(), speech.end());
            // Each sentence is followed by 4000 silent samples and each turn by 16000 more, so
            // turns lie 20000 samples apart and sentences within a turn only 4000.
            samples.insert(samples.end(), 4000, 0.0f);
        }
        samples.insert(samples.end(), 16000, 0.0f);
    }
    test::MessageCapture log;
    // Kept once seen, because the service is processing only between the call and its result, and
    // has stopped by the time the test looks.
    bool sawProcessing = false;
    QObject::connect(service.get(), &DiarizationService::isProcessingChanged,
                     [&] { sawProcessing = sawProcessing || service->isProcessing(); });
    QCoro::Task<std::vector<SpeakerSegment>> diarizing = service->diarizeOffline(samples);
    const std::vector<SpeakerSegment> segments = QCoro::waitFor(diarizing);
    EXPECT_TRUE(sawProcessing);
    EXPECT_FALSE(service->isProcessing());
    QSet<QString> speakers;
    for (const auto& segment : segments) speakers.insert(segment.speakerId);
    // Three turns but two ids: the voice that comes back must get the id it had before.
    EXPECT_EQ(speakers.size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Offline: %1 segments, 2 speakers").arg(segments.size())))
        << log.lines().join('\n').toStdString();
}

// Loud bursts of white noise between silences: speech to an energy gate, none to the network.
std::vector<float> noiseBursts() {
    // The fixed seed makes every call return the same samples, so passes and extractions can be
    // compared with one another. One call gives 6 × (48000 + 32000) = 480000 samples.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples;
    for (int burst = 0; burst < 6; ++burst) {
        for (int i = 0; i < 3 * 16000; ++i) samples.push_back(noise(random));
        samples.insert(samples.end(), 2 * 16000, 0.0f);
    }
    return samples;
}

TEST_F(DiarizationServiceTest, AVoiceActivityModelThatArrivesLaterIsUsedFromTheNextPass) {
    const QString model = QDir(QStringLiteral(QUORIX_SHARED_MODELS_DIR)).filePath(QLatin1String(kVoiceDetectorModelFile));
    if (!QFileInfo::exists(model)) GTEST_SKIP() << "the voice-activity model is not in " << QUORIX_SHARED_MODELS_DIR;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray previous = qgetenv("QUORIX_DATA_DIR");
    // Points the service at an empty folder before it loads, so the first diarizer is made without
    // the voice-activity model and falls back to the energy gate.
    qputenv("QUORIX_DATA_DIR", data.path().toUtf8());
    // Puts the variable back on every way out, a fatal assertion included. A null value means it
    // was not set before, which differs from set but empty. Declared after the folder and before
    // the service, so the service goes first, then the variable is restored, then the folder is
    // removed.
    struct Restore {
        QByteArray value;
        ~Restore() { value.isNull() ? qunsetenv("QUORIX_DATA_DIR") : qputenv("QUORIX_DATA_DIR", value); }
    } restore{previous};

    const auto service = loaded(DiarizerFactory::engine());
    ASSERT_TRUE(service->isReady());
    const std::vector<float> samples = noiseBursts();
    QCoro::Task<std::vector<SpeakerSegment>> gated = service->diarizeOffline(samples);
    EXPECT_FALSE(QCoro::waitFor(gated).empty()) << "the energy gate takes the bursts for speech";

    // The voice-activity service downloads the model while the service runs.
    ASSERT_TRUE(QDir().mkpath(speechModelsDirectory()));
    ASSERT_TRUE(QFile::copy(model, QDir(speechModelsDirectory()).filePath(QLatin1String(kVoiceDetectorModelFile))));
    test::MessageCapture log;
    // Same service and same samples as before; only the model file is new, so a different result
    // comes from the diarizer that this pass made again.
    QCoro::Task<std::vector<SpeakerSegment>> heard = service->diarizeOffline(samples);
    EXPECT_TRUE(QCoro::waitFor(heard).empty()) << "the network hears no speech in noise";
    EXPECT_TRUE(log.contains("Offline diarizer made again for the voice-activity model"));
    EXPECT_FALSE(service->isProcessing());
}

// A diarization stopped while the engine works ends with no segments and says it stopped; one that
// nothing stops ends with the bursts' segments. After the quit no further diarization starts.
TEST_F(DiarizationServiceTest, ARunningDiarizationStopsWhenItsCallerTheQuitOrTheServiceEndsIt) {
    using Service = std::unique_ptr<DiarizationService>;
    // `stop` takes the owning pointer by reference, so that a case can destroy the service in the
    // middle of a pass.
    struct Case {
        const char* name;
        std::function<void(Service&, std::stop_source&)> stop;
        bool stopped;
        bool refusesLaterRuns;
    };
    const std::vector<Case> cases = {
        {"nothing stops it", [](Service&, std::stop_source&) {}, false, false},
        {"its caller stops it", [](Service&, std::stop_source& caller) { caller.request_stop(); }, true, false},
        {"the application quits", [](Service& service, std::stop_source&) { service->shutDown(); }, true, true},
        {"the service goes away", [](Service& service, std::stop_source&) { service.reset(); }, true, true},
    };
    const std::vector<float> samples = noiseBursts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto regions = std::make_shared<test::HeldSpeechRegions>();
        Service service = loaded(test::diarizerFactoryWith(regions));
        ASSERT_TRUE(service->isReady());
        std::stop_source caller;
        test::MessageCapture log;
        QCoro::Task<std::vector<SpeakerSegment>> diarizing = service->diarizeOffline(samples, caller.get_token());
        // Waits until the pass has reached the speech lookup, where it is held. A stop sent
        // earlier might meet a pass that has not begun, which is checked separately below.
        ASSERT_TRUE(test::waitUntil([&] { return regions->started() == 1; }));
        // The stop comes before the release; the other way round the pass could finish with
        // segments before it is stopped.
        c.stop(service, caller);
        regions->release();
        EXPECT_EQ(QCoro::waitFor(diarizing).empty(), c.stopped);
        // Being stopped is an expected end and must not be logged as an error.
        EXPECT_FALSE(log.contains("Offline error"));
        // With the service gone, the empty result and the absent error line are all that can be
        // checked.
        if (!service) continue;
        EXPECT_FALSE(service->isProcessing());
        EXPECT_EQ(log.contains("Offline diarization stopped before its end: no segments"), c.stopped);
        // The colon matters: "Offline: " opens the line that sums up a finished pass, while the
        // message about a stop begins "Offline diarization" and does not match.
        EXPECT_EQ(log.contains("Offline: "), !c.stopped);

        // A caller that already gave up, or any caller after the quit, starts no diarization.
        std::stop_source gaveUp;
        gaveUp.request_stop();
        QCoro::Task<std::vector<SpeakerSegment>> abandoned = service->diarizeOffline(samples, gaveUp.get_token());
        EXPECT_TRUE(QCoro::waitFor(abandoned).empty());
        QCoro::Task<std::vector<SpeakerSegment>> later = service->diarizeOffline(samples);
        EXPECT_EQ(QCoro::waitFor(later).empty(), c.refusesLaterRuns);
        // The held pass counts 1 and the abandoned one adds nothing. The later one adds 1 unless
        // the service was shut down, hence 2 or 1.
        EXPECT_EQ(regions->started(), c.refusesLaterRuns ? 1 : 2);
    }
}

// The stop reaches the engine itself: asked for while the diarizer is being made again, it finds
// the engine before the engine even looks for speech.
TEST_F(DiarizationServiceTest, AStopReachesTheEngineThatRunsTheDiarization) {
    const auto regions = std::make_shared<test::HeldSpeechRegions>();
    // Released from the start, so a pass that got as far as looking for speech would not hang but
    // be counted, and the check for 0 would fail.
    regions->release();
    DiarizerFactory factory = test::diarizerFactoryWith(regions);
    auto makes = std::make_shared<std::atomic<int>>(0);
    auto remakeMayEnd = std::make_shared<std::atomic<bool>>(false);
    // The capture copies the original maker before the assignment replaces it, so make() does not
    // call this lambda again. The first call serves the service's load and passes; from the second
    // on, the maker waits until `remakeMayEnd` is true.
    factory.makeOffline = [make = factory.makeOffline, makes, remakeMayEnd] {
        if (++*makes > 1) remakeMayEnd->wait(false);
        return make();
    };
    // Says at every question that the diarizer is outdated, which forces the pass to make it again
    // and so brings the count to 2.
    factory.offlineOutdated = [] { return true; };
    const auto service = loaded(factory);
    ASSERT_TRUE(service->isReady());

    std::stop_source caller;
    QCoro::Task<std::vector<SpeakerSegment>> diarizing = service->diarizeOffline(noiseBursts(), caller.get_token());
    ASSERT_TRUE(test::waitUntil([&] { return makes->load() == 2; }));
    // Asked for while the new diarizer is still being made, so the stop is already set when the
    // engine gets the samples.
    caller.request_stop();
    *remakeMayEnd = true;
    // Storing the value alone need not wake a thread that sleeps in wait(); the notify does.
    remakeMayEnd->notify_all();
    EXPECT_TRUE(QCoro::waitFor(diarizing).empty());
    EXPECT_EQ(regions->started(), 0);
    EXPECT_FALSE(service->isProcessing());
}

// Whether a thread of this process runs at nice 15 or lower priority.
bool aThreadRunsInTheBackground() {
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(threads.begin(), threads.end(), [](const QString& thread) {
        // -1 is a valid nice value as well as the error return, so only errno tells them apart. It
        // is cleared for each thread; one that ended after the listing gives an error and does not
        // count.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread.toInt()));
        return errno == 0 && nice >= 15;
    });
}

// The voice is computed on the pool with the embedder the service had when asked, and the work
// holds that embedder itself: the embedder loaded again meanwhile or the service going away in the
// middle of an extraction leaves its result as it would have been.
TEST_F(DiarizationServiceTest, AnExtractionKeepsItsEmbedderWhileTheServiceLoadsOrGoesAway) {
    // Three copies make 1440000 samples, so that an extraction lasts long enough to overlap with
    // the load and with the end of the service.
    std::vector<float> samples;
    for (int copy = 0; copy < 3; ++copy) {
        const std::vector<float> bursts = noiseBursts();
        samples.insert(samples.end(), bursts.begin(), bursts.end());
    }
    // The reference is computed directly, with no service involved. The comparisons below are
    // exact, so an extraction must give the very same numbers.
    const std::optional<std::vector<float>> voice = VoiceEmbedder().embed(samples);
    ASSERT_TRUE(voice.has_value());

    SCOPED_TRACE("the embedder is loaded while extractions run");
    SwitchableFactory factory;
    *factory.offlineWorks = true;
    auto service = loaded(factory.factory());
    ASSERT_FALSE(service->hasStreamingDiarizer());
    *factory.streamingWorks = true;
    service->retryInitIfNeeded(start().addSecs(600));
    // Asked before the load ends: nothing, whenever the pool gets to it; asked after: the voice.
    std::vector<std::pair<bool, QFuture<std::optional<std::vector<float>>>>> asked;
    // Keeps asking until one request was made with the embedder in place, or 200 were made; the
    // assertion after the loop tells the two apart.
    while (asked.size() < 200 && (asked.empty() || !asked.back().first)) {
        // No event is handled between reading the flag and asking, so the flag records what the
        // service had when the extraction was requested.
        asked.emplace_back(service->hasStreamingDiarizer(), service->extractEmbedding(samples));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(asked.back().first) << "the embedder was loaded";
    // More requests after the load, which must all give the voice.
    for (int more = 0; more < 4; ++more) asked.emplace_back(true, service->extractEmbedding(samples));
    for (auto& [hadEmbedder, extraction] : asked) {
        EXPECT_EQ(extracted(extraction), hadEmbedder ? voice : std::nullopt);
    }

    SCOPED_TRACE("the service goes away while the voice is computed");
    QFuture<std::optional<std::vector<float>>> running = service->extractEmbedding(samples);
    QThread::msleep(20);  // the pool is inside the embedder by now
    // Destroys the service while its future is still held; the extraction must neither be dropped
    // nor change its result.
    service.reset();
    EXPECT_EQ(extracted(running), voice);
}

TEST_F(DiarizationServiceTest, APassLeavesTheCoresToEveryOtherThread) {
    // Threads inherit the nice value they are started under. If that is already 15 or more, the
    // check would hold before any pass began and prove nothing.
    errno = 0;
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && processNice >= 15) {
        GTEST_SKIP() << "the tests run at nice " << processNice << ", where the diarizing threads cannot go lower";
    }
    const auto service = loaded(DiarizerFactory::engine());
    ASSERT_TRUE(service->isReady());
    // Ten copies, 4800000 samples, keep the pass running long enough for the polling below to
    // catch its threads.
    std::vector<float> samples;
    for (int copy = 0; copy < 10; ++copy) {
        const std::vector<float> bursts = noiseBursts();
        samples.insert(samples.end(), bursts.begin(), bursts.end());
    }
    // The starting point: loading leaves no low-priority thread behind, so one seen later belongs
    // to the pass.
    EXPECT_FALSE(aThreadRunsInTheBackground());
    QCoro::Task<std::vector<SpeakerSegment>> diarizing = service->diarizeOffline(samples);
    bool backgroundWhileDiarizing = false;
    // Ends as soon as a low-priority thread is seen, or when the pass is over without one. A miss
    // then fails the check below with its own message instead of running into the timeout.
    ASSERT_TRUE(test::waitUntil([&] {
        backgroundWhileDiarizing = backgroundWhileDiarizing || aThreadRunsInTheBackground();
        return backgroundWhileDiarizing || !service->isProcessing();
    }));
    // The pass must be finished before the last check, which expects its low-priority threads to
    // be gone.
    QCoro::waitFor(diarizing);
    EXPECT_TRUE(backgroundWhileDiarizing) << "the diarizing threads run at nice 15";
    EXPECT_FALSE(aThreadRunsInTheBackground()) << "and end with the pass";
}

}  // namespace
}  // namespace quorix
