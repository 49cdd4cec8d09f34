// End to end on real files: the state an app killed in the middle of a meeting leaves behind
// (a microphone segment of spoken audio whose last four minutes never became statements, the
// meeting still "recording", no sidecar), then a restart: start-up closes the orphaned meeting,
// the recovery pass finds the gap, transcribes it with the Whisper engine on a small generated
// model, links the statements and finishes their meeting. A second pass changes nothing.
#include "engine/whisper/test_model_file.h"
#include "meetings/meeting_detection_service.h"
#include "meetings/meeting_seams.h"
#include "recovery/recovery_linkage_utilities.h"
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
        recovery->configure(recoveryEnv);
        MeetingBindings::shared().modelContext = container->mainContext();
        MeetingBindings::shared().summarizer = summarizer;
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

    // Restart: start-up closes the orphaned meeting, then protects what recovery still needs.
    MeetingDetectionService::shared()->closeOrphanedMeetings();
    EXPECT_EQ(container->mainContext()->model<Meeting>(meeting->id())->endTime(), at(118));
    QCoro::waitFor(recovery->protectUntranscribedSegments());
    EXPECT_EQ(cleanup->protectedFileURLs(), QSet<QString>{segment});

    ASSERT_TRUE(runPass());
    ASSERT_EQ(recovery->state().phase, AudioRecoveryService::Phase::finished);
    const auto rows = statements();
    ASSERT_GT(rows.size(), live.size());
    std::shared_ptr<Meeting> recoveredMeeting;
    QDateTime firstRecovered;
    for (const auto& row : rows) {
        if (row->text().startsWith(QStringLiteral("transcribed live"))) {
            EXPECT_EQ(row->meeting()->id(), meeting->id());
            continue;
        }
        // Only the untranscribed stretch after the last live statement was read.
        EXPECT_GE(row->startTime(), at(118)) << row->text().toStdString();
        if (!firstRecovered.isValid() || row->startTime() < firstRecovered) firstRecovered = row->startTime();
        EXPECT_EQ(row->text(), QStringLiteral("budget plan review team schedule"));
        ASSERT_NE(row->meeting(), nullptr);
        if (!recoveredMeeting) recoveredMeeting = row->meeting();
        EXPECT_EQ(row->meeting(), recoveredMeeting);  // one stretch, one meeting
    }
    ASSERT_NE(recoveredMeeting, nullptr);
    EXPECT_EQ(firstRecovered, at(118)) << "no second between the last live statement and the recovered speech is lost";
    EXPECT_NE(recoveredMeeting->id(), meeting->id());  // the live meeting ended with its last statement
    EXPECT_EQ(recoveredMeeting->title(), recoveredSessionTitle(recoveredMeeting->startTime()));
    EXPECT_EQ(recoveredMeeting->processingStatusRaw(), QStringLiteral("ready"));
    EXPECT_TRUE(summarizer->summarized.contains(recoveredMeeting->id()));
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
