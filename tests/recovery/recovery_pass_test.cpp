// The recovery pass on real segment files and a real store, transcribing through the real
// transcription service with a speech engine scripted per chunk.
#include "meetings/meeting_seams.h"
#include "oversight/privacy_service.h"
#include "recovery/recovery_linkage_utilities.h"
#include "recovery_fixture.h"
#include "scriptable_speech_engine.h"
#include "speech/recovery_chunk_transcription.h"
#include "engine/vad/energy_vad.h"
#include "speech/transcription_service.h"
#include "speech/vad_service.h"
#include "support/store_sql.h"

#include <QFileInfo>

#include <qcoro/qcorotimer.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sys/resource.h>

namespace quorix::test {
namespace {

QDateTime at(double seconds) { return kSegmentStart.addMSecs(std::llround(seconds * 1000)); }
RecoveryTimeRange span(double from, double to) { return {at(from), at(to)}; }

// Counts the meetings handed to attribution.
class CountingAttribution final : public SpeakerAttribution {
public:
    QCoro::Task<> attribute(std::shared_ptr<Meeting> meeting) override {
        attributed.append(meeting->id());
        co_return;
    }
    QList<QUuid> attributed;
};

SpeechResult text(const QString& words) { return SpeechResult{words, {}}; }

// A speech detector that hears like the energy test but fails the calls from `first` to `last`
// (counted from 1).
class FailingDetector final : public VoiceDetector {
public:
    FailingDetector(int first, int last) : first_(first), last_(last) {}
    VadState makeState() const override { return energy_.makeState(); }
    std::expected<VadResult, std::string> process(const VadState& state, std::span<const float> samples) const override {
        const int call = ++calls_;
        if (call >= first_ && call <= last_) return std::unexpected(std::string("scripted failure"));
        return energy_.process(state, samples);
    }
    int stepSamples() const override { return EnergyVad::kStepSamples; }
    const VadOptions& options() const override { return energy_.options(); }

private:
    EnergyVad energy_;
    int first_;
    int last_;
    mutable std::atomic<int> calls_{0};
};

std::optional<QUuid> meetingOf(const std::shared_ptr<Transcript>& row) {
    return row->meeting() ? std::optional<QUuid>(row->meeting()->id()) : std::nullopt;
}

class RecoveryPass : public RecoveryFixture {
protected:
    void SetUp() override {
        RecoveryFixture::SetUp();
        engine = std::make_shared<ScriptableSpeechEngine>();
        transcription = std::make_unique<TranscriptionService>(transcriptionEnvironment(recovery.get()));
        bool loaded = false;
        transcription->initialize([&] { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        configure();
        MeetingBindings::shared().attribution = attribution;
        MeetingBindings::shared().summarizer = summarizer;
    }
    void TearDown() override {
        engine->releaseAll();
        waitUntil([] { return InferenceRunner::runningCount() == 0; });
        transcription.reset();
        RecoveryFixture::TearDown();
    }

    TranscriptionEnvironment transcriptionEnvironment(AudioRecoveryService* recoveryService) {
        TranscriptionEnvironment env;
        env.engineFactory = std::make_shared<ScriptableEngineFactory>(engine);
        env.selectedModel = [] { return AppConfig::WhisperModel::small; };
        env.vocabulary = [] { return QStringList(); };
        env.modelContext = [this] { return container->mainContext(); };
        env.recovery = recoveryService;
        return env;
    }

    // A new recovery service on the same files, as after a restart. Transcription is pointed at
    // the new service before the old one goes, so it never holds a destroyed one.
    void restartRecovery() {
        auto restarted = std::make_unique<AudioRecoveryService>(dir.filePath(QStringLiteral("data")));
        transcription->configure(transcriptionEnvironment(restarted.get()));
        recovery = std::move(restarted);
        configure();
    }

    // Recovery bound to this transcription service, as the application binds it.
    AudioRecoveryEnvironment recoveryEnvironment() {
        AudioRecoveryEnvironment env = environment();
        env.transcribe = [this](std::vector<float> samples, AudioSource source, QDateTime start, QDateTime end) {
            return transcribeRecoveryChunkAsync(*transcription, std::move(samples), source, start, end);
        };
        env.isInMeeting = [this] { return inMeeting; };
        env.pendingSpeechStart = [this](AudioSource, QDateTime) { return pendingSpeech; };
        env.speechInHand = [this] { return transcription->speechInHand(); };
        env.isPostMeetingTaskRunning = [this](QUuid id) { return runningPostMeetingTasks.contains(id); };
        env.launchedAt = launchedAt;
        return env;
    }
    void configure() { recovery->configure(recoveryEnvironment()); }

    // Lets the hanging inference run into its deadline, so it ends as timed out.
    void timeOutHangingInference() {
        ASSERT_TRUE(waitUntil([&] { return engine->hangingCalls() == 1; }));
        clock->advance(TranscriptionService::minimumDeadlineSeconds + 1);
        transcription->checkInferenceDeadline();
    }

    std::shared_ptr<ScriptableSpeechEngine> engine;
    std::unique_ptr<TranscriptionService> transcription;
    std::shared_ptr<CountingAttribution> attribution = std::make_shared<CountingAttribution>();
    std::shared_ptr<CountingSummarizer> summarizer = std::make_shared<CountingSummarizer>();
    bool inMeeting = false;
    std::optional<QDateTime> pendingSpeech;
    QSet<QUuid> runningPostMeetingTasks;
    QDateTime launchedAt;  // invalid: every segment counts as this run's
};

TEST(RecoveryWork, OfOneSegment) {
    const AudioSegmentWindow mic{"/a/microphone_1.caf", AudioSource::microphone, at(0), 300, at(300)};
    const QDateTime now = at(400);
    using Spans = std::vector<std::pair<AudioSource, RecoveryTimeRange>>;
    const auto M = AudioSource::microphone, S = AudioSource::systemAudio;
    const struct {
        const char* name;
        QDateTime now;
        Spans transcripts;
        std::vector<std::pair<QString, RecoveryTimeRange>> processed;
        Spans urgent;
        std::vector<RecoveryTimeRange> expected;
    } cases[] = {
        {"modified 59 s ago", at(359), {}, {}, {}, {}},
        {"modified 60 s ago", at(360), {}, {}, {}, {span(0, 300)}},
        {"covered by its own source", now, {{M, span(-5, 310)}}, {}, {}, {}},
        {"the other source never covers", now, {{S, span(-5, 310)}}, {}, {}, {span(0, 300)}},
        {"processed spans of this file cover", now, {{M, span(0, 100)}}, {{mic.url, span(100, 300)}}, {}, {}},
        {"processed spans of another file do not", now, {}, {{"/a/other.caf", span(0, 300)}}, {}, {span(0, 300)}},
        {"59 s uncovered, nothing urgent", now, {{M, span(0, 120)}, {M, span(179, 300)}}, {}, {}, {}},
        {"59 s uncovered, urgent over it", now, {{M, span(0, 120)}, {M, span(179, 300)}}, {}, {{M, span(100, 200)}},
         {span(120, 179)}},
        {"urgent down to a millisecond", now, {{M, span(0, 150)}, {M, span(150.001, 300)}}, {}, {{M, span(149, 151)}},
         {span(150, 150.001)}},
        {"urgent of the other source", now, {{M, span(0, 300)}}, {}, {{S, span(100, 200)}}, {}},
        {"urgent outside the segment", now, {{M, span(0, 300)}}, {}, {{M, span(400, 500)}}, {}},
        {"urgent reaching over both ends is clamped", now, {{M, span(0, 300)}}, {}, {{M, span(-100, 50)}, {M, span(250, 900)}},
         {}},
        {"urgent clamped into an uncovered segment", now, {}, {}, {{M, span(-100, 500)}}, {span(0, 300)}},
    };
    for (const auto& c : cases) {
        // The segment was begun by this run.
        const auto work = AudioRecoveryService::recoveryWork(mic, c.now, at(0), c.transcripts, c.processed, c.urgent);
        EXPECT_EQ(work ? work->windows : std::vector<RecoveryTimeRange>{}, c.expected) << c.name;
    }
    // An urgent span over two segments gives a clamped window in each.
    const AudioSegmentWindow next{"/a/microphone_2.caf", AudioSource::microphone, at(300), 300, at(600)};
    const Spans covered = {{M, span(0, 280)}, {M, span(320, 600)}};
    const Spans urgent = {{M, span(290, 310)}};
    const auto windowsOf = [](const std::optional<RecoverySegmentWork>& work) {
        return work ? work->windows : std::vector<RecoveryTimeRange>{};
    };
    EXPECT_EQ(windowsOf(AudioRecoveryService::recoveryWork(mic, at(700), at(0), covered, {}, urgent)),
              (std::vector{span(290, 300)}));
    EXPECT_EQ(windowsOf(AudioRecoveryService::recoveryWork(next, at(700), at(0), covered, {}, urgent)),
              (std::vector{span(300, 310)}));
}

// A segment an earlier run left behind: that run died with the speech after its last statement
// buffered, queued or in inference, so all of it is work, at once and to the millisecond.
TEST(RecoveryWork, OfASegmentAnEarlierRunLeft) {
    const AudioSegmentWindow mic{"/a/microphone_1.caf", AudioSource::microphone, at(0), 300, at(300)};
    const QDateTime launched = at(305);
    using Spans = std::vector<std::pair<AudioSource, RecoveryTimeRange>>;
    const auto M = AudioSource::microphone, S = AudioSource::systemAudio;
    const struct {
        const char* name;
        QDateTime now;
        Spans transcripts;
        std::vector<std::pair<QString, RecoveryTimeRange>> processed;
        std::vector<RecoveryTimeRange> expected;
    } cases[] = {
        {"relaunched 5 s after the kill", at(305), {{M, span(0, 268)}}, {}, {span(268, 300)}},
        {"32 s after the last statement", at(400), {{M, span(0, 100)}, {M, span(120, 268)}}, {}, {span(268, 300)}},
        {"a short pause before the tail is no work", at(400), {{M, span(0, 100)}, {M, span(130, 290)}}, {},
         {span(290, 300)}},
        {"the other source's statements leave the tail open", at(400), {{M, span(0, 250)}, {S, span(0, 300)}}, {},
         {span(250, 300)}},
        {"no statement in it: the whole segment", at(400), {{M, span(-50, -1)}}, {}, {span(0, 300)}},
        {"a statement over the end leaves nothing", at(400), {{M, span(0, 250)}, {M, span(280, 320)}}, {}, {}},
        {"a resumed pass goes on where its processed chunks end", at(400), {{M, span(0, 240)}},
         {{mic.url, span(240, 270)}}, {span(270, 300)}},
        {"all processed", at(400), {{M, span(0, 240)}}, {{mic.url, span(240, 300)}}, {}},
    };
    for (const auto& c : cases) {
        const auto work = AudioRecoveryService::recoveryWork(mic, c.now, launched, c.transcripts, c.processed, {});
        EXPECT_EQ(work ? work->windows : std::vector<RecoveryTimeRange>{}, c.expected) << c.name;
    }
    // A long gap inside a segment of this run starts and ends exactly at the statements around it.
    const auto gap = AudioRecoveryService::recoveryWork(mic, at(400), at(0), {{M, span(0, 100)}, {M, span(200, 300)}}, {}, {});
    EXPECT_EQ(gap ? gap->windows : std::vector<RecoveryTimeRange>{}, (std::vector{span(100, 200)}));
}

// The scan's one walk over files and statements in time order finds what each file, weighed
// against every statement, processed span and urgent range, would: long statements reaching over
// several files, both sources interleaved, files that overlap, inputs in any order.
TEST(RecoveryWork, PlannedInOneWalkAsFileByFile) {
    std::mt19937 random(40);
    const auto M = AudioSource::microphone, S = AudioSource::systemAudio;
    const auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 20; ++round) {
        std::vector<AudioSegmentWindow> segments;
        for (int i = 0, start = 0; i < 40; ++i, start += uniform(30, 330)) {
            const double duration = uniform(2, 300);
            segments.push_back({QStringLiteral("/a/segment_%1.caf").arg(i), i % 3 == 0 ? S : M, at(start), duration,
                                at(start + duration)});
        }
        std::vector<std::pair<AudioSource, RecoveryTimeRange>> statements;
        std::vector<std::pair<AudioSource, RecoveryTimeRange>> urgent;
        std::vector<RecoveryProcessedRangeRecord> processed;
        const int end = static_cast<int>(secondsBetween(at(0), segments.back().start)) + 300;
        for (int i = 0; i < 300; ++i) {
            const int start = uniform(-100, end);
            const int length = uniform(0, 9) == 0 ? uniform(300, 900) : uniform(1, 30);  // a few reach over files
            statements.push_back({uniform(0, 1) ? M : S, span(start, start + length)});
        }
        for (int i = 0; i < 10; ++i) {
            const int start = uniform(0, end);
            urgent.push_back({uniform(0, 1) ? M : S, span(start, start + uniform(1, 400))});
            const AudioSegmentWindow& segment = segments[static_cast<size_t>(uniform(0, 39))];
            processed.push_back({QFileInfo(segment.url).fileName(), segment.start, 0, segment.duration / 2, at(0)});
        }
        std::shuffle(statements.begin(), statements.end(), random);
        const QDateTime now = at(end + 1000);
        const QDateTime launched = segments[20].start;  // half the files are an earlier run's

        std::vector<RecoverySegmentWork> expected;
        for (const AudioSegmentWindow& segment : segments) {
            std::vector<std::pair<QString, RecoveryTimeRange>> handled;
            for (const auto& record : processed) {
                if (record.audioFilename == QFileInfo(segment.url).fileName())
                    handled.push_back({segment.url, {segment.start, segment.start.addMSecs(std::llround(record.endOffset * 1000))}});
            }
            if (auto work = AudioRecoveryService::recoveryWork(segment, now, launched, statements, handled, urgent))
                expected.push_back(*work);
        }
        std::vector<RecoveryUrgentRange> urgentRecords;
        for (const auto& [source, range] : urgent) urgentRecords.push_back({source, range.start, range.end});
        EXPECT_EQ(AudioRecoveryService::planRecoveryWork(segments, statements, processed, urgentRecords, now, launched),
                  expected)
            << "round " << round;
    }
}

TEST_F(RecoveryPass, ScanProtectsSegmentsThatLackStatements) {
    const QString mic = writeSegment(AudioSource::microphone, at(0), tone(300));
    const QString system = writeSegment(AudioSource::systemAudio, at(0), tone(300));
    writeSegment(AudioSource::microphone, at(3000), tone(30));  // modified 30 s before "now"
    addStatement("covered", at(0), at(100));
    addStatement("remote", at(0), at(300), AudioSource::systemAudio);
    // An unknown source covers microphone audio.
    auto odd = addStatement("odd source", at(100), at(150));
    odd->setAudioSourceRaw("somethingElse");
    ASSERT_TRUE(container->mainContext()->save().has_value());

    const auto work = QCoro::waitFor(recovery->scanForRecoveryWork());
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work.front().segment.url, mic);
    EXPECT_EQ(work.front().windows, (std::vector{span(150, 300)}));
    (void)system;

    QCoro::waitFor(recovery->protectUntranscribedSegments());
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{mic});

    // Nothing left to do: the protected set is emptied.
    addStatement("rest", at(150), at(300));
    QCoro::waitFor(recovery->protectUntranscribedSegments());
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
}

TEST_F(RecoveryPass, UnreadableStatementsMeanNoWorkThisTime) {
    writeSegment(AudioSource::microphone, at(0), tone(120));
    test::runSqlOnStoreFile(container->storePath(), "ALTER TABLE Transcript RENAME TO TranscriptGone");

    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 0);
    EXPECT_EQ(recovery->state().phase, AudioRecoveryService::Phase::idle);
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
}

TEST_F(RecoveryPass, TranscribesChunksLinksThemAndFinishesTheMeetings) {
    // 0-30 s speech, 30-60 s speech the engine hangs on, 60-90 s silence, 90-105 s speech.
    const QString path = writeSegment(AudioSource::microphone, at(0),
                                      joined(joined(tone(60), silence(30)), tone(15)));
    const QString name = QFileInfo(path).fileName();
    auto standup = addMeeting("Standup", at(-60), at(40));
    engine->script(ScriptableSpeechEngine::returns({text("first chunk words")}));
    engine->script(ScriptableSpeechEngine::hangs());
    engine->script(ScriptableSpeechEngine::returns({text("last chunk words")}));

    ASSERT_TRUE(recovery->startPassIfIdle());
    EXPECT_FALSE(recovery->startPassIfIdle());  // one pass at a time
    timeOutHangingInference();
    ASSERT_TRUE(waitUntil([&] { return !recovery->hasRecoveryTask(); }));

    EXPECT_EQ(engine->calls(), 3);  // the silent chunk never reaches the engine
    EXPECT_EQ(recovery->state(), (AudioRecoveryService::RecoveryState{AudioRecoveryService::Phase::finished, 0, 0, 2}));
    const auto rows = statements();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->startTime(), at(0));
    ASSERT_NE(rows[0]->meeting(), nullptr);
    EXPECT_EQ(rows[0]->meeting()->id(), standup->id());
    ASSERT_NE(rows[1]->meeting(), nullptr);
    const auto recovered = rows[1]->meeting();
    EXPECT_EQ(recovered->title(), recoveredSessionTitle(at(90)));
    EXPECT_EQ(recovered->startTime(), at(90));
    EXPECT_EQ(recovered->endTime(), at(105));
    EXPECT_EQ(recovered->processingStatusRaw(), "ready");
    EXPECT_EQ(attribution->attributed, QList<QUuid>{recovered->id()});
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{recovered->id()});
    EXPECT_TRUE(recovery->transcriptIDStore().ids().isEmpty());

    EXPECT_EQ(recovery->poisonedChunkStore().poisonedKeys(), (QSet<RecoveryPoisonedChunkKey>{{name, 30000, 30000}}));
    std::vector<RecoveryTimeRange> processed;
    for (const auto& [url, range] : recovery->processedRangeStore().ranges(
             AudioSegmentWindow{path, AudioSource::microphone, at(0), 105, at(105)})) {
        processed.push_back(range);
    }
    EXPECT_EQ(processed, (std::vector{span(0, 30), span(60, 105)}));
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());

    // A second pass finds nothing: no engine call, no new row or meeting.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 3);
    EXPECT_EQ(statements().size(), 2u);
    EXPECT_EQ(meetings().size(), 2u);
    EXPECT_EQ(recovery->state().phase, AudioRecoveryService::Phase::idle);

    // The poisoned chunk stays poisoned for a new service on the same files, even when flagged urgent again.
    restartRecovery();
    recovery->recordUrgentRange(AudioSource::microphone, at(30), 30 * 16000);
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 3);
}

// Audio speech detection gave up on (here the batches from 5.12 s on, which the detector failed)
// is left to the next pass, which transcribes it once, and only where no statement covers it.
TEST_F(RecoveryPass, AudioSpeechDetectionGaveUpOnIsTranscribedOnceBesideTheSavedStatements) {
    constexpr std::size_t kBatch = VADService::vadChunkSize;
    constexpr int kBatches = 98;  // 25.088 s
    writeSegment(AudioSource::microphone, at(0), tone(40));
    addStatement("live words", at(0), at(10));

    VADEnvironment detectionEnvironment;
    auto detector = std::make_shared<FailingDetector>(21, kBatches);
    detectionEnvironment.loadDetector = [detector](std::function<void(VoiceDetectorLoad)> done) {
        done(std::shared_ptr<const VoiceDetector>(detector));
    };
    detectionEnvironment.chunkSink = [](SpeechChunk) {};  // the live statement above stands for these
    detectionEnvironment.recovery = recovery.get();
    VADService detection(detectionEnvironment);
    ASSERT_TRUE(waitUntil([&] { return detection.hasDetector(); }));
    clock->set(at(kBatches * kBatch / 16000.0));
    auto heard = tone(30);
    heard.resize(kBatches * kBatch);
    detection.processBuffer(AudioSource::microphone, std::make_shared<const std::vector<float>>(std::move(heard)));
    ASSERT_TRUE(waitUntil([&] { return !recovery->urgentRangeStore().records().empty(); }));
    EXPECT_EQ(recovery->urgentRangeStore().records(),
              (std::vector<RecoveryUrgentRange>{{AudioSource::microphone, at(20 * kBatch / 16000.0), at(kBatches * kBatch / 16000.0)}}));

    clock->set(at(3600));
    engine->script(ScriptableSpeechEngine::returns({text("recovered words")}));
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 1);
    auto rows = statements();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->text(), "live words");
    EXPECT_EQ(rows[1]->text(), "recovered words");
    EXPECT_EQ(rows[1]->startTime(), at(10));

    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 1);
    EXPECT_EQ(statements().size(), 2u);
}

// The app was killed in a meeting; start-up left the meeting to recovery ("processing", no end).
TEST_F(RecoveryPass, AnInterruptedMeetingIsFinishedOnceWhenAllItsRunLeftIsTranscribed) {
    launchedAt = clock->now();
    configure();
    writeSegment(AudioSource::microphone, at(0), tone(90));
    auto meeting = addMeeting("Conversation", at(-10), std::nullopt, "processing");
    auto live = addStatement("transcribed live", at(0), at(20), AudioSource::microphone, meeting);
    live->setSpeakerLabel("Bob");
    ASSERT_TRUE(container->mainContext()->save().has_value());
    auto reread = [&] { return container->mainContext()->model<Meeting>(meeting->id()); };

    // 20-50 and 50-80 s are recovered, 80-90 s fails and is left for a later pass.
    engine->script(ScriptableSpeechEngine::returns({text("recovered words")}));
    engine->script(ScriptableSpeechEngine::returns({text("recovered words")}));
    engine->script(ScriptableSpeechEngine::fails());
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 3);
    EXPECT_EQ(statements().size(), 3u);
    for (const auto& row : statements()) EXPECT_EQ(meetingOf(row), meeting->id()) << row->text().toStdString();
    EXPECT_EQ(reread()->processingStatusRaw(), "processing");
    EXPECT_EQ(reread()->endTime(), std::nullopt);
    EXPECT_TRUE(attribution->attributed.isEmpty());
    EXPECT_TRUE(summarizer->summarized.isEmpty()) << "summarised before its last stretch was in";

    engine->setDefaultResults({text("last words")});
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 4);
    const auto rows = statements();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) EXPECT_EQ(meetingOf(row), meeting->id()) << row->text().toStdString();
    EXPECT_EQ(meetings().size(), 1u);
    EXPECT_EQ(reread()->endTime(), at(90));
    EXPECT_EQ(reread()->processingStatusRaw(), "ready");
    EXPECT_EQ(reread()->title(), "Bob Conversation");
    EXPECT_EQ(attribution->attributed, QList<QUuid>{meeting->id()});
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{meeting->id()});

    ASSERT_TRUE(runPass());
    EXPECT_EQ(summarizer->summarized.size(), 1);
}

// A chunk of an interrupted run left for a later pass (its transcription failed) while later
// chunks of the same segment became statements: the next pass still takes it, however short the
// stretch between the statements, and only then closes the meeting.
TEST_F(RecoveryPass, AChunkLeftForLaterIsTakenByTheNextPassBeforeTheMeetingIsClosed) {
    launchedAt = clock->now();
    configure();
    writeSegment(AudioSource::microphone, at(0), tone(90));
    auto meeting = addMeeting("Conversation", at(-10), std::nullopt, "processing");
    addStatement("transcribed live", at(0), at(10), AudioSource::microphone, meeting);
    auto reread = [&] { return container->mainContext()->model<Meeting>(meeting->id()); };

    // 10-40 s fails and is left for later; 40-70 and 70-90 s are recovered.
    engine->script(ScriptableSpeechEngine::fails());
    engine->setDefaultResults({text("recovered words")});
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 3);
    EXPECT_EQ(reread()->endTime(), std::nullopt) << "closed with 10-40 s still left";

    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 4) << "the stretch left for later was taken";
    std::vector<RecoveryTimeRange> spans;
    for (const auto& row : statements()) {
        spans.push_back({row->startTime(), row->endTime()});
        EXPECT_EQ(meetingOf(row), meeting->id()) << row->text().toStdString();
    }
    EXPECT_EQ(spans, (std::vector{span(0, 10), span(10, 40), span(40, 70), span(70, 90)}));
    EXPECT_EQ(reread()->endTime(), at(90));
    EXPECT_EQ(reread()->processingStatusRaw(), "ready");
    EXPECT_TRUE(recovery->urgentRangeStore().records().empty());
}

TEST_F(RecoveryPass, ThirdFailedChunkAbortsAndLeavesTheSegmentProtected) {
    const QString path = writeSegment(AudioSource::microphone, at(0), tone(300));
    engine->script(ScriptableSpeechEngine::fails());
    engine->script(ScriptableSpeechEngine::fails());
    engine->script(ScriptableSpeechEngine::returns({text("one good chunk")}));
    engine->script(ScriptableSpeechEngine::fails());
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 4);  // the other six chunks are never tried
    EXPECT_EQ(recovery->recoveryFailures(), 3);
    EXPECT_EQ(recovery->state(), (AudioRecoveryService::RecoveryState{AudioRecoveryService::Phase::finished, 0, 0, 1}));
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{path});
    EXPECT_TRUE(recovery->poisonedChunkStore().poisonedKeys().isEmpty());

    // The next pass takes both stretches around the recovered statement again, each a minute or
    // more: 0-60 s in two chunks and 90-300 s in seven.
    engine->setDefaultResults({text("later words")});
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 4 + 9);
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
}

TEST_F(RecoveryPass, WaitsForMeetingsUpToTheCapAndLeavesBufferedSpeechAlone) {
    const QString path = writeSegment(AudioSource::microphone, at(0), tone(120));
    engine->setDefaultResults({text("words")});
    inMeeting = true;
    pendingSpeech = at(50);  // chunks ending later than 2 s before it stay for a later pass
    ASSERT_TRUE(runPass());
    EXPECT_EQ(slept, AudioRecoveryService::meetingWaitCap);
    EXPECT_TRUE(recovery->meetingDeferralCapLogged());
    EXPECT_EQ(engine->calls(), 1);
    ASSERT_EQ(statements().size(), 1u);
    EXPECT_EQ(statements()[0]->endTime(), at(30));
    // Its chunks left for later keep the segment out of audio maintenance's reach.
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{path});

    // The next pass waits again, from zero.
    pendingSpeech.reset();
    slept = 0;
    ASSERT_TRUE(runPass());
    EXPECT_EQ(slept, AudioRecoveryService::meetingWaitCap);
    EXPECT_EQ(engine->calls(), 1 + 3);  // 30-60, 60-90 and 90-120 s
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
}

// "Delete the last N minutes" while a pass holds audio of those minutes: the chunk in the engine
// saves nothing of them, and the rest of the window already read never reaches the engine.
TEST_F(RecoveryPass, MinutesDeletedDuringAPassAreNeverSaved) {
    writeSegment(AudioSource::microphone, at(0), tone(150));
    addStatement("transcribed live", at(0), at(60));
    PrivacyService privacy;
    PrivacyCollaborators collaborators;
    collaborators.modelContext = [this] { return container->mainContext(); };
    collaborators.audioDirectory = [this] { return audioFolder; };
    collaborators.discardSpeechAfter = [this](const QDateTime& cutoff) {
        transcription->discardSpeechBetween(cutoff, Clock::shared()->now());
        recovery->discardSpeechAfter(cutoff);
    };
    privacy.setCollaborators(std::move(collaborators));
    engine->script(ScriptableSpeechEngine::hangs());
    engine->setDefaultResults({text("words of the deleted minutes")});

    clock->set(at(210));
    ASSERT_TRUE(recovery->startPassIfIdle());  // 60-150 s: three chunks, the first in the engine
    ASSERT_TRUE(waitUntil([&] { return engine->hangingCalls() == 1; }));
    privacy.deleteLastMinutes(3);  // everything after 30 s, the segment file with it
    engine->release(std::vector<SpeechResult>{text("words of the deleted minutes")});
    ASSERT_TRUE(waitUntil([&] { return !recovery->hasRecoveryTask(); }));

    EXPECT_EQ(engine->calls(), 1);
    const auto rows = statements();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->text(), "transcribed live");
    EXPECT_EQ(meetings().size(), 0u);
    EXPECT_EQ(recovery->state().transcriptsRecovered, 0);
}

TEST_F(RecoveryPass, ProcessedRecordsOfDeletedSegmentsArePruned) {
    const QString kept = writeSegment(AudioSource::systemAudio, at(0), silence(90));
    const QString doomed = writeSegment(AudioSource::systemAudio, at(600), silence(90));
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 0);
    EXPECT_EQ(recovery->processedRangeStore().records().size(), 2u);
    ASSERT_TRUE(QFile::remove(doomed));
    ASSERT_TRUE(runPass());
    ASSERT_EQ(recovery->processedRangeStore().records().size(), 1u);
    EXPECT_EQ(recovery->processedRangeStore().records()[0].audioFilename, QFileInfo(kept).fileName());
    EXPECT_EQ(engine->calls(), 0);
}

TEST_F(RecoveryPass, UrgentRangesOfDeletedSegmentsArePruned) {
    const QString kept = writeSegment(AudioSource::microphone, at(0), tone(60));
    addStatement("all of it", at(0), at(60));
    recovery->recordUrgentRange(AudioSource::microphone, at(5000), 16000);  // its file is gone
    recovery->recordUrgentRange(AudioSource::systemAudio, at(10), 16000);   // no system segment
    recovery->recordUrgentRange(AudioSource::microphone, at(10), 16000);    // inside the kept file
    ASSERT_TRUE(runPass());
    EXPECT_EQ(recovery->urgentRangeStore().records(),
              (std::vector<RecoveryUrgentRange>{{AudioSource::microphone, at(10), at(11)}}));
    (void)kept;
}

// Live transcription records an urgent range while a long pass runs, past the end the scan listed
// for the file still being written: the pass's pruning keeps it, and the next pass transcribes it.
TEST_F(RecoveryPass, AnUrgentRangeRecordedDuringAPassPastTheListedEndOfItsFileIsKept) {
    writeSegment(AudioSource::microphone, at(0), tone(90));  // 90 s without statements: work
    const QString growing = writeSegment(AudioSource::microphone, at(600), tone(10));
    engine->script(ScriptableSpeechEngine::hangs());
    engine->setDefaultResults({text("words")});
    ASSERT_TRUE(recovery->startPassIfIdle());
    ASSERT_TRUE(waitUntil([&] { return engine->hangingCalls() == 1; }));

    // The file grows to 30 s meanwhile, and a live chunk of its 20-25 s is dropped.
    ASSERT_TRUE(QFile::remove(growing));
    writeSegment(AudioSource::microphone, at(600), tone(30));
    recovery->recordUrgentRange(AudioSource::microphone, at(620), 5 * 16000);
    engine->release();
    ASSERT_TRUE(waitUntil([&] { return !recovery->hasRecoveryTask(); }));
    EXPECT_EQ(recovery->urgentRangeStore().records(),
              (std::vector<RecoveryUrgentRange>{{AudioSource::microphone, at(620), at(625)}}));

    const int calls = engine->calls();
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), calls + 1);
    EXPECT_EQ(engine->lastSampleCount(), 5u * 16000u);
    EXPECT_TRUE(recovery->urgentRangeStore().records().empty());
    const auto rows = statements();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()->startTime(), at(620));
    EXPECT_EQ(rows.back()->endTime(), at(625));
}

// The bytes this process has read from files so far.
qint64 bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A segment whose header claims 2^31 frames (a sparse file: 8 GB long, a few kilobytes on disk)
// with 2 s of speech at its start: its first chunk reaches the engine after that one chunk was
// read, never after a buffer of the claimed length. The segment is deleted while that chunk is
// transcribed (as a user might), so the pass ends there instead of reading 8 GB of silence.
TEST_F(RecoveryPass, ASegmentClaimingBillionsOfFramesIsReadOneChunkAtATime) {
    constexpr qint64 kClaimedFrames = qint64{1} << 31;
    const QString path = writeSegment(AudioSource::microphone, at(0), tone(2));
    ASSERT_TRUE(claimFrames(path, kClaimedFrames));
    setModified(path, at(2));
    const qint64 readBefore = bytesReadSoFar();
    ASSERT_GE(readBefore, 0);
    qint64 readByTheFirstChunk = -1;
    std::size_t largestChunk = 0;
    engine->setResponder([&](std::span<const float> samples) {
        if (readByTheFirstChunk < 0) readByTheFirstChunk = bytesReadSoFar() - readBefore;
        largestChunk = std::max(largestChunk, samples.size());
        QFile::remove(path);
        return std::vector<SpeechResult>{text("the speech at the start")};
    });

    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 1);
    EXPECT_EQ(largestChunk, static_cast<std::size_t>(AudioRecoveryService::chunkSamples));
    // A chunk is 1.9 MB of samples; the store and the recovery files add a little.
    EXPECT_LT(readByTheFirstChunk, 64 * 1024 * 1024) << "bytes read before the first chunk reached the engine";
    const auto rows = statements();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->startTime(), at(0));
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024L) << "peak resident kilobytes";
}

TEST_F(RecoveryPass, PoisonedInputsAreSkippedAndThePassGoesOn) {
    // Recovery files that cannot be read load as empty.
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    for (const char* name : {RecoveryUrgentRangeStore::fileName, RecoveryTranscriptIDStore::fileName,
                             RecoveryPoisonedChunkStore::fileName, RecoveryProcessedRangeStore::fileName}) {
        QFile file(QDir(data).filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[");
    }
    restartRecovery();
    // A file named like a segment that is not audio, and a segment deleted while the pass runs.
    QFile junk(QDir(audioFolder).filePath(QStringLiteral("microphone_2026-03-10_08-00-00.caf")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not audio");
    junk.close();
    const QString first = writeSegment(AudioSource::microphone, at(0), tone(60));
    const QString doomed = writeSegment(AudioSource::microphone, at(600), tone(60));
    AudioRecoveryEnvironment env = environment();
    env.transcribe = [this, doomed](std::vector<float> samples, AudioSource source, QDateTime start, QDateTime end) {
        QFile::remove(doomed);
        return transcribeRecoveryChunkAsync(*transcription, std::move(samples), source, start, end);
    };
    recovery->configure(env);
    engine->setDefaultResults({text("words")});

    ASSERT_TRUE(runPass());
    EXPECT_EQ(recovery->state(), (AudioRecoveryService::RecoveryState{AudioRecoveryService::Phase::finished, 0, 0, 2}));
    EXPECT_EQ(engine->calls(), 2);
    EXPECT_EQ(statements().size(), 2u);
    // The deleted segment was never read; its file name stays protected until the next scan.
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{doomed});
    ASSERT_TRUE(runPass());
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
    (void)first;
}


// Statements saved as the application saves them, through a context of their own that does not
// wait for the store's lock, while another program may hold that lock; recovery passes run
// beside them over one segment of speech (0-90 s), whose first 30 s also reach transcription
// live. Whatever the order of the failed save, the pass, the lock, the kept row being stored and
// the user deleting minutes, every second ends in exactly one statement.
enum class Step {
    holdLock,        // another program takes the store's write lock
    keepLive,        // the live chunk is transcribed and its save fails: kept
    liveInEngine,    // the live chunk is transcribed, not yet returned
    liveLands,       // it returns and is saved (or kept)
    passScans,       // a pass starts: its scan has planned, its first chunk is (or will be) in the engine
    passChunkLands,  // the pass's chunk in the engine returns and is saved
    releaseLock,     // the other program commits
    keptRowStored,   // the retry stores the kept row
    deleteAfter60s,  // "Delete the last N minutes" back to 60 s
    deleteAll,       // ... back to before the speech, the kept row with it
};
struct Order {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }

class KeptStatementsAndPasses : public RecoveryPass, public ::testing::WithParamInterface<Order> {
protected:
    void SetUp() override {
        RecoveryPass::SetUp();
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        statementContext = *made;
        statementContext->setWaitsForLocks(false);
        TranscriptionEnvironment env = transcriptionEnvironment(recovery.get());
        env.modelContext = [this] { return statementContext; };
        transcription->configure(env);
        AudioRecoveryEnvironment recoveryEnv = recoveryEnvironment();
        // Busy transcription is asked again on a later turn of the event loop.
        recoveryEnv.sleep = [](double) -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); };
        recovery->configure(recoveryEnv);
        engine->setResponder([](std::span<const float> samples) {
            return said(QStringLiteral("recovered words said in the room"), static_cast<double>(samples.size()) / 16000.0);
        });
        writeSegment(AudioSource::microphone, at(0), tone(90));
        QObject::connect(transcription.get(), &TranscriptionService::isTranscribingChanged, [this] {
            if (!transcription->isTranscribing()) ++chunksEnded;
        });
    }
    void TearDown() override {
        if (holder != nullptr) sqlite3_close(holder);
        RecoveryPass::TearDown();
    }

    static std::vector<SpeechResult> said(const QString& words, double seconds) {
        return {SpeechResult{words, {SpeechSegment{0.0f, static_cast<float>(seconds), words}}}};
    }

    void run(Step step) {
        switch (step) {
        case Step::holdLock:
            ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("Quorix.store")).toUtf8().constData(), &holder), SQLITE_OK);
            sqlite3_busy_timeout(holder, 10'000);  // the store's own indexing holds it for milliseconds
            ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            return;
        case Step::keepLive:
            engine->script(ScriptableSpeechEngine::returns(said(QStringLiteral("live words said in the room"), 30)));
            transcription->enqueueChunk(tone(30), AudioSource::microphone, at(0), std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return transcription->unsavedStatementCount() == 1; }));
            return;
        case Step::liveInEngine:
            engine->script(ScriptableSpeechEngine::hangs());
            transcription->enqueueChunk(tone(30), AudioSource::microphone, at(0), std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return engine->hangingCalls() == 1; }));
            return;
        case Step::liveLands:
            engine->release(said(QStringLiteral("live words said in the room"), 30));
            ASSERT_TRUE(waitUntil([&] {
                return statements().size() + static_cast<std::size_t>(transcription->unsavedStatementCount()) == 1;
            }));
            return;
        case Step::passScans: {
            const bool liveRunning = transcription->isTranscribing();
            engine->script(ScriptableSpeechEngine::hangs());
            ASSERT_TRUE(recovery->startPassIfIdle());
            ASSERT_TRUE(waitUntil([&] {
                return liveRunning ? recovery->state().phase == AudioRecoveryService::Phase::recovering
                                   : engine->hangingCalls() == 1;
            }));
            return;
        }
        case Step::passChunkLands: {
            ASSERT_TRUE(waitUntil([&] { return engine->hangingCalls() == 1; }));
            const int ended = chunksEnded;
            engine->release(said(QStringLiteral("recovered words said in the room"), 30));
            ASSERT_TRUE(waitUntil([&] { return chunksEnded > ended; }));  // its rows saved, or not
            return;
        }
        case Step::releaseLock:
            ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(holder);
            holder = nullptr;
            return;
        case Step::keptRowStored:
            ASSERT_TRUE(waitUntil([&] {
                transcription->retryUnsavedStatements();
                return transcription->unsavedStatementCount() == 0;
            }));
            return;
        case Step::deleteAfter60s:
        case Step::deleteAll:
            cutoff = step == Step::deleteAll ? at(-10) : at(60);
            transcription->discardSpeechBetween(*cutoff, clock->now());
            recovery->discardSpeechAfter(*cutoff);
            return;
        }
    }

    // Every order ends alike: the lock ends, kept rows are stored, and passes run until one finds
    // nothing to do.
    void settleEverything() {
        if (holder != nullptr) run(Step::releaseLock);
        run(Step::keptRowStored);
        ASSERT_TRUE(waitUntil([&] { return !recovery->hasRecoveryTask(); }));
        for (int pass = 0; pass < 4 && recovery->state().phase != AudioRecoveryService::Phase::idle; ++pass) {
            ASSERT_TRUE(runPass());
        }
        EXPECT_EQ(recovery->state().phase, AudioRecoveryService::Phase::idle);
    }

    // The seconds of speech that do not lie in exactly one stored statement (in none once deleted),
    // and the statements, when there are such seconds.
    QString secondsAmiss() {
        const auto rows = statements();
        QStringList amiss;
        for (int second = 0; second < 90; ++second) {
            const QDateTime middle = at(second + 0.5);
            const auto count = std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
                return row->startTime() <= middle && middle < row->endTime();
            });
            const std::ptrdiff_t expected = cutoff && middle > *cutoff ? 0 : 1;
            if (count != expected) amiss << QStringLiteral("%1 s in %2").arg(second).arg(count);
        }
        if (amiss.isEmpty()) return {};
        for (const auto& row : rows) {
            amiss << QStringLiteral("\"%1\" %2-%3 s")
                         .arg(row->text())
                         .arg(secondsBetween(at(0), row->startTime()))
                         .arg(secondsBetween(at(0), row->endTime()));
        }
        return amiss.join(QStringLiteral(", "));
    }

    std::shared_ptr<ModelContext> statementContext;
    sqlite3* holder = nullptr;
    std::optional<QDateTime> cutoff;
    int chunksEnded = 0;  // chunks transcription has finished with
};

TEST_P(KeptStatementsAndPasses, EverySecondOfSpeechEndsInExactlyOneStatement) {
    for (const Step step : GetParam().steps) {
        run(step);
        if (HasFatalFailure()) return;
    }
    settleEverything();
    const QString amiss = secondsAmiss();
    EXPECT_TRUE(amiss.isEmpty()) << amiss.toStdString();
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, KeptStatementsAndPasses,
    ::testing::Values(
        Order{"KeptThenAPassWhoseChunkLandsAfterTheLock",
              {S::holdLock, S::keepLive, S::passScans, S::releaseLock, S::passChunkLands, S::keptRowStored}},
        Order{"KeptThenAPassTheKeptRowStoredBeforeItsChunkLands",
              {S::holdLock, S::keepLive, S::passScans, S::releaseLock, S::keptRowStored, S::passChunkLands}},
        Order{"KeptThenAPassWhoseChunkLandsWhileTheLockHolds",
              {S::holdLock, S::keepLive, S::passScans, S::passChunkLands, S::releaseLock, S::keptRowStored}},
        Order{"APassScansWhileTheLiveChunkIsInTheEngineThenKept",
              {S::holdLock, S::liveInEngine, S::passScans, S::liveLands, S::releaseLock, S::passChunkLands}},
        Order{"APassScansWhileTheLiveChunkIsInTheEngineNoLock",
              {S::liveInEngine, S::passScans, S::liveLands, S::passChunkLands}},
        Order{"KeptThenAPassThenTheMinutesAfter60sAreDeleted",
              {S::holdLock, S::keepLive, S::passScans, S::deleteAfter60s, S::releaseLock, S::passChunkLands}},
        Order{"KeptThenAPassThenEverythingIsDeletedTheKeptRowWithIt",
              {S::holdLock, S::keepLive, S::passScans, S::deleteAll, S::releaseLock, S::passChunkLands}}),
    [](const ::testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::test
