// The recovery pass on real segment files and a real store, transcribing through the real
// transcription service with a speech engine scripted per chunk.
#include "meetings/meeting_seams.h"
#include "recovery/recovery_linkage_utilities.h"
#include "recovery_fixture.h"
#include "scriptable_speech_engine.h"
#include "speech/recovery_chunk_transcription.h"
#include "speech/transcription_service.h"

#include <QFileInfo>

#include <sqlite3.h>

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

    void configure() {
        AudioRecoveryEnvironment env = environment();
        env.transcribe = [this](std::vector<float> samples, AudioSource source, QDateTime start, QDateTime end) {
            return transcribeRecoveryChunkAsync(*transcription, std::move(samples), source, start, end);
        };
        env.isInMeeting = [this] { return inMeeting; };
        env.pendingSpeechStart = [this](AudioSource, QDateTime) { return pendingSpeech; };
        env.isPostMeetingTaskRunning = [this](QUuid id) { return runningPostMeetingTasks.contains(id); };
        recovery->configure(env);
    }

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
        const auto work = AudioRecoveryService::recoveryWork(mic, c.now, c.transcripts, c.processed, c.urgent);
        EXPECT_EQ(work ? work->windows : std::vector<RecoveryTimeRange>{}, c.expected) << c.name;
    }
    // An urgent span over two segments gives a clamped window in each.
    const AudioSegmentWindow next{"/a/microphone_2.caf", AudioSource::microphone, at(300), 300, at(600)};
    const Spans covered = {{M, span(0, 280)}, {M, span(320, 600)}};
    const Spans urgent = {{M, span(290, 310)}};
    const auto windowsOf = [](const std::optional<RecoverySegmentWork>& work) {
        return work ? work->windows : std::vector<RecoveryTimeRange>{};
    };
    EXPECT_EQ(windowsOf(AudioRecoveryService::recoveryWork(mic, at(700), covered, {}, urgent)),
              (std::vector{span(290, 300)}));
    EXPECT_EQ(windowsOf(AudioRecoveryService::recoveryWork(next, at(700), covered, {}, urgent)),
              (std::vector{span(300, 310)}));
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
    EXPECT_EQ(work.front().windows, (std::vector{span(152, 300)}));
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
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(container->storePath().toUtf8().constData(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE Transcript RENAME TO TranscriptGone", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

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

    // The next pass takes the stretch after the recovered statement again (the one before it is
    // shorter than a minute): 92-300 s in seven chunks.
    engine->setDefaultResults({text("later words")});
    ASSERT_TRUE(runPass());
    EXPECT_EQ(engine->calls(), 4 + 7);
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
    EXPECT_EQ(engine->calls(), 1 + 3);  // 32-62, 62-92 and 92-120 s
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());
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

}  // namespace
}  // namespace quorix::test
