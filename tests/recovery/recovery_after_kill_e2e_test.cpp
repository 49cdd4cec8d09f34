// End to end on real files: the state an app killed in the middle of a meeting leaves behind
// (a microphone segment of spoken audio whose last four minutes never became statements, the
// meeting still "recording", no sidecar), then a restart: start-up leaves the interrupted meeting
// to recovery, the recovery pass finds the gap, transcribes it with the Whisper engine on a small
// generated model, links the statements to that meeting, closes it at its last statement and
// finishes it once. A second pass changes nothing.
#include "engine/whisper/test_model_file.h"
#include "meetings/meeting_detection_service.h"
#include "meetings/meeting_seams.h"
#include "recovery_fixture.h"
#include "speech/recovery_chunk_transcription.h"
#include "speech/transcription_service.h"
#include "speech/whisper_speech_engine.h"
#include "support/components.h"
#include "support/speech_clips.h"
#include "support/talking_whisper_model.h"

#include <algorithm>

namespace quorix::test {
namespace {

QDateTime at(double seconds) { return kSegmentStart.addMSecs(std::llround(seconds * 1000)); }

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecoveryAfterKill : public RecoveryFixture {
protected:
    void SetUp() override {
        const std::string vocabulary = sharedModelPath("whisper-vocab-en.ggml.bin");
        if (vocabulary.empty()) GTEST_SKIP() << "../shared/models/whisper-vocab-en.ggml.bin is absent";
        if (!speechToolsAvailable()) GTEST_SKIP() << "espeak-ng and sox are needed to make the spoken audio";
        RecoveryFixture::SetUp();
        const QString models = dir.filePath(QStringLiteral("Models"));
        QDir().mkpath(models);
        whisper::test::writeFile(QDir(models).filePath(QStringLiteral("ggml-small.bin")).toStdString(),
                                 makeTalkingModel(vocabulary).bytes);

        TranscriptionEnvironment env;
        env.engineFactory = std::make_shared<WhisperSpeechEngineFactory>(models);
        env.selectedModel = [] { return AppConfig::WhisperModel::small; };
        env.vocabulary = [] { return QStringList(); };
        env.modelContext = [this] { return container->mainContext(); };
        env.recovery = recovery.get();
        transcription = std::make_unique<TranscriptionService>(env);
        bool loaded = false;
        transcription->initialize([&] { loaded = true; });
        ASSERT_TRUE(waitUntil([&] { return loaded; }, 60'000));
        ASSERT_TRUE(transcription->isInitialized()) << transcription->errorMessageText().toStdString();

        AudioRecoveryEnvironment recoveryEnv = environment();
        recoveryEnv.transcribe = [this](std::vector<float> samples, AudioSource source, QDateTime start, QDateTime end) {
            return transcribeRecoveryChunkAsync(*transcription, std::move(samples), source, start, end);
        };
        recoveryEnv.launchedAt = clock->now();  // the restart, an hour after the segment began
        recovery->configure(recoveryEnv);
        MeetingBindings::shared().modelContext = container->mainContext();
        MeetingBindings::shared().summarizer = summarizer;
        MeetingBindings::shared().recoveryFinishesInterruptedMeetings = true;
    }
    void TearDown() override {
        transcription.reset();
        RecoveryFixture::TearDown();
    }

    std::unique_ptr<TranscriptionService> transcription;
    std::shared_ptr<CountingSummarizer> summarizer = std::make_shared<CountingSummarizer>();
};

TEST_F(RecoveryAfterKill, TheUntranscribedEndOfAMeetingIsRecoveredOnceAndFinished) {
    // Six minutes of a meeting: spoken sentences with pauses, the first two minutes transcribed.
    const auto clip = makeSpeechClip({{"Let us go through the budget for the next quarter.", 4.0},
                                      {"The team agreed to review the schedule on Friday.", 5.0},
                                      {"Please send the plan to everyone before the call.", 6.0}},
                                     {});
    ASSERT_TRUE(clip.has_value()) << clip.error();
    std::vector<float> audio;
    while (audio.size() < 360u * 16000u) audio.insert(audio.end(), clip->samples.begin(), clip->samples.end());
    audio.resize(360u * 16000u);
    const QString segment = writeSegment(AudioSource::microphone, at(0), audio);

    auto meeting = addMeeting("Design review", at(-30), std::nullopt, QStringLiteral("recording"));
    for (int i = 0; i < 4; ++i) addStatement(QStringLiteral("transcribed live %1").arg(i), at(i * 30), at(i * 30 + 28), AudioSource::microphone, meeting);
    const auto live = statements();

    // Restart: start-up leaves the interrupted meeting open for recovery, then protects what
    // recovery still needs.
    MeetingDetectionService::shared()->closeOrphanedMeetings();
    settle(200);
    EXPECT_EQ(container->mainContext()->model<Meeting>(meeting->id())->endTime(), std::nullopt);
    EXPECT_EQ(container->mainContext()->model<Meeting>(meeting->id())->processingStatusRaw(), QStringLiteral("processing"));
    EXPECT_TRUE(summarizer->summarized.isEmpty()) << "not summarised before its speech is all in";
    QCoro::waitFor(recovery->protectUntranscribedSegments());
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{segment});

    ASSERT_TRUE(runPass());
    ASSERT_EQ(recovery->state().phase, AudioRecoveryService::Phase::finished);
    const auto rows = statements();
    ASSERT_GT(rows.size(), live.size());
    QDateTime firstRecovered;
    QDateTime lastEnd;
    for (const auto& row : rows) {
        // The recovered speech belongs to the meeting it was spoken in.
        ASSERT_NE(row->meeting(), nullptr) << row->text().toStdString();
        EXPECT_EQ(row->meeting()->id(), meeting->id()) << row->text().toStdString();
        lastEnd = std::max(lastEnd, row->endTime());
        if (row->text().startsWith(QStringLiteral("transcribed live"))) continue;
        // Only the untranscribed stretch after the last live statement was read.
        EXPECT_GE(row->startTime(), at(118)) << row->text().toStdString();
        if (!firstRecovered.isValid() || row->startTime() < firstRecovered) firstRecovered = row->startTime();
        EXPECT_EQ(row->text(), QStringLiteral("budget plan review team schedule"));
    }
    EXPECT_EQ(firstRecovered, at(118)) << "no second between the last live statement and the recovered speech is lost";
    ASSERT_EQ(meetings().size(), 1u) << "no second meeting over the same conversation";
    const auto finished = container->mainContext()->model<Meeting>(meeting->id());
    EXPECT_GT(lastEnd, at(300));
    EXPECT_EQ(finished->endTime(), lastEnd) << "the meeting ends with its last recovered statement";
    EXPECT_EQ(finished->title(), QStringLiteral("Design review"));
    EXPECT_EQ(finished->processingStatusRaw(), QStringLiteral("ready"));
    EXPECT_EQ(summarizer->summarized, QList<QUuid>{meeting->id()}) << "summarised once, with all its speech";
    EXPECT_TRUE(recovery->transcriptIDStore().ids().isEmpty());
    EXPECT_TRUE(cleanup->protectedFileURLs().isEmpty());

    // Running the pass again changes nothing.
    const auto rowCount = statements().size();
    const auto meetingCount = meetings().size();
    const QByteArray processed = fileBytes(recovery->processedRangeStore().filePath());
    const QByteArray journal = fileBytes(recovery->transcriptIDStore().filePath());
    const qsizetype summaries = summarizer->summarized.size();
    ASSERT_TRUE(runPass());
    EXPECT_EQ(recovery->state().phase, AudioRecoveryService::Phase::idle);
    EXPECT_EQ(statements().size(), rowCount);
    EXPECT_EQ(meetings().size(), meetingCount);
    EXPECT_EQ(fileBytes(recovery->processedRangeStore().filePath()), processed);
    EXPECT_EQ(fileBytes(recovery->transcriptIDStore().filePath()), journal);
    EXPECT_EQ(summarizer->summarized.size(), summaries);
}

}  // namespace
}  // namespace quorix::test
