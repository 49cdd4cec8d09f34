// The privacy service steering real capture on the test sound server (a sine source stands in
// for the microphone), with a store on disk and a scripted speech engine: a pause stops recording
// and a resume starts it again, and deleting the last minutes while speech is being transcribed
// leaves nothing of those minutes behind.
#include "oversight/privacy_service.h"

#include "capture/audio_capture_service.h"
#include "capture/audio_segment_windows.h"
#include "core/app_settings.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/audio/pulse_input_system.h"
#include "recovery/audio_recovery_service.h"
#include "scriptable_speech_engine.h"
#include "speech/transcription_service.h"
#include "supervision/audio_heartbeat_store.h"
#include "support/components.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/sound_server_control.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace quorix {
namespace {

using test::pactl;

// Runs the privacy service against capture from a live sound server and checks the files,
// heartbeats and statements left behind. SetUp() loads a sine source as the default microphone and
// hands the service callbacks into capture, store and transcription; the tests then pause, resume
// or delete and wait for the effect, since capture and inference go on beside the test. The
// heartbeat store joins them: capture writes it and the waits read it. The server's turn is taken
// before its defaults change and given back after the source is unloaded.
class PrivacyOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
        test::ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        // The sound server is shared with the capture tests, which change its defaults too.
        ASSERT_TRUE(turn.take());
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        // Loading answers with the module's number, which TearDown() needs to unload this source
        // and no other.
        micModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                           QStringLiteral("source_name=quorix_privacy_mic"), QStringLiteral("rate=48000"),
                           QStringLiteral("frequency=440")});
        ASSERT_FALSE(micModule.isEmpty());
        pactl({QStringLiteral("set-default-source"), QStringLiteral("quorix_privacy_mic")});

        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        capture = std::make_unique<AudioCaptureService>(
            AudioCaptureService::Dependencies{std::make_shared<PulseInputSystem>(), nullptr, audioFolder(), &heartbeats});
        privacy = std::make_unique<PrivacyService>();
        PrivacyCollaborators c;
        c.stopCapture = [this](bool preserving) { capture->stopCapture(preserving); };
        c.startCapture = [this] { capture->startCapture(); };
        c.modelContext = [this] { return container->mainContext(); };
        c.audioDirectory = [this] { return audioFolder(); };
        // The service gives just the start of the period; speech is discarded from there up to the
        // present. The pause test has no transcription, hence the check.
        c.discardSpeechAfter = [this](const QDateTime& cutoff) {
            if (transcription) transcription->discardSpeechBetween(cutoff, QDateTime::currentDateTimeUtc());
        };
        privacy->setCollaborators(std::move(c));
    }

    // The order matters: hanging calls are released first so that the running inferences can end,
    // and the transcription goes after the wait for them. The privacy service goes before capture
    // because its callbacks use it. The checks are needed because GoogleTest also calls this when
    // SetUp() stopped early.
    void TearDown() override {
        if (engine) engine->releaseAll();
        test::waitUntil([] { return InferenceRunner::runningCount() == 0; });
        transcription.reset();
        if (capture && capture->isRecording()) capture->stopCapture(false);
        if (capture) capture->waitForSidecars();
        privacy.reset();
        capture.reset();
        if (!micModule.isEmpty()) pactl({QStringLiteral("unload-module"), micModule});
        turn.release();
        AppSettings::useStoreFile({});
    }

    QString audioFolder() const { return dir.filePath(QStringLiteral("Audio")); }
    QStringList segments() const {
        return QDir(audioFolder()).entryList({QStringLiteral("*.caf")}, QDir::Files, QDir::Name);
    }
    // Waits until capture records and its microphone segment holds sound.
    bool waitForRecordedSound() {
        return test::waitUntil([&] {
            const auto snapshot = heartbeats.snapshot();
            // The microphone's time must lie after the start of this session. After a resume the
            // store may still hold the time from before the pause, which is older than the new
            // start and must not count.
            return capture->isRecording() && snapshot.mic && snapshot.captureStarted && *snapshot.mic > *snapshot.captureStarted;
        });
    }
    void startCapture() {
        auto starting = capture->startCapture();
        ASSERT_TRUE(test::waitUntil([&] { return starting.isReady(); }));
        ASSERT_TRUE(waitForRecordedSound());
    }

    QTemporaryDir dir;
    test::SoundServerTurn turn;
    QString micModule;
    AudioHeartbeatStore heartbeats;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<AudioCaptureService> capture;
    std::unique_ptr<PrivacyService> privacy;
    std::shared_ptr<test::ScriptableSpeechEngine> engine;
    std::unique_ptr<AudioRecoveryService> recovery;
    // Declared last so that it is destroyed before the recovery service, to which it was given a
    // plain pointer.
    std::unique_ptr<TranscriptionService> transcription;
};

TEST_F(PrivacyOnPulse, APauseStopsRecordingAndAResumeRecordsIntoNewSegments) {
    startCapture();
    privacy->pause(PrivacyService::PauseReason::manual);
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(heartbeats.snapshot().capturing);
    capture->waitForSidecars();
    const QStringList whilePaused = segments();
    ASSERT_FALSE(whilePaused.isEmpty());
    const auto pausedSession = heartbeats.snapshot().session;

    privacy->resume(PrivacyService::PauseReason::manual);
    ASSERT_TRUE(waitForRecordedSound());
    EXPECT_GT(heartbeats.snapshot().session, pausedSession);
    ASSERT_TRUE(test::waitUntil([&] { return segments().size() > whilePaused.size(); }))
        << "the resumed recording goes to a segment of its own";
}

TEST_F(PrivacyOnPulse, DeletingTheLastMinutesWhileSpeechIsTranscribedLeavesNothingOfThem) {
    engine = std::make_shared<test::ScriptableSpeechEngine>();
    recovery = std::make_unique<AudioRecoveryService>(dir.filePath(QStringLiteral("recovery")));
    TranscriptionEnvironment environment;
    // The factory hands out the test's own engine, so the test decides when a transcription ends
    // and what it returns.
    environment.engineFactory = std::make_shared<test::ScriptableEngineFactory>(engine);
    environment.selectedModel = [] { return AppConfig::WhisperModel::small; };
    environment.vocabulary = [] { return QStringList(); };
    environment.modelContext = [this] { return container->mainContext(); };
    environment.recovery = recovery.get();
    transcription = std::make_unique<TranscriptionService>(environment);
    bool loaded = false;
    transcription->initialize([&] { loaded = true; });
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }));

    startCapture();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Statements from before the period stay; one from inside it goes.
    for (const int secondsAgo : {900, 400, 30}) {
        // The period to delete is 300 s: the statements from 900 and 400 s ago lie before it and
        // make up the two that are counted at the end, while the one from 30 s ago goes.
        container->mainContext()->insert(Transcript::create(QStringLiteral("said %1 s ago").arg(secondsAgo),
                                                            now.addSecs(-secondsAgo), now.addSecs(-secondsAgo + 3),
                                                            AudioSource::microphone));
    }
    ASSERT_TRUE(container->mainContext()->save().has_value());
    // Speech of the period is being transcribed (the engine holds it) and more waits in the queue.
    engine->script(test::ScriptableSpeechEngine::hangs());
    // Both chunks start within the deleted 300 s, 60 and 10 s ago. The first takes up the engine,
    // so hangingCalls() stays at 1 while the second waits: one case for speech in progress and one
    // for speech not yet begun.
    transcription->enqueueChunk(std::vector<float>(16000 * 20, 0.1f), AudioSource::microphone, now.addSecs(-60), std::nullopt);
    transcription->enqueueChunk(std::vector<float>(16000 * 5, 0.1f), AudioSource::systemAudio, now.addSecs(-10), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return engine->hangingCalls() == 1; }));

    // The files of the deleted minutes, each by name and birth: capture may open a new segment of
    // the same name within the same second once they are gone.
    const auto birthOf = [&](const QString& name) {
        const QFileInfo info(QDir(audioFolder()).filePath(name));
        // Some file systems record no birth time; the change time of the file's metadata takes its
        // place there.
        return info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
    };
    std::map<QString, QDateTime> before;
    // Lists without the .caf filter of segments(), so files kept beside the recordings have to go
    // too.
    for (const QString& name : QDir(audioFolder()).entryList(QDir::Files)) before[name] = birthOf(name);
    ASSERT_FALSE(before.empty());
    privacy->deleteLastMinutes(5);
    const QDateTime cutoff = now.addSecs(-300);
    const QDateTime deletedAt = QDateTime::currentDateTimeUtc();

    // The queued and running chunks finish.
    engine->setDefaultResults({SpeechResult{QStringLiteral("late words"), {SpeechSegment{0, 3, QStringLiteral("late words")}}}});
    engine->release(std::vector<SpeechResult>{SpeechResult{QStringLiteral("running words"), {SpeechSegment{1, 4, QStringLiteral("running words")}}}});
    ASSERT_TRUE(test::waitUntil([&] { return transcription->isIdle(); }));

    auto late = container->mainContext()->fetch(FetchDescriptor<Transcript>(Transcript::Fields::startTime > cutoff));
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(late->empty()) << late->size() << " statement(s) of the deleted minutes came back";
    EXPECT_EQ(*container->mainContext()->fetchCount(FetchDescriptor<Transcript>()), 2);

    // Capture records again, into new segments only.
    ASSERT_TRUE(waitForRecordedSound());
    capture->waitForSidecars();
    for (const QString& name : QDir(audioFolder()).entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const auto old = before.find(name);
        EXPECT_FALSE(old != before.end() && birthOf(name) == old->second)
            << "a file of the deleted minutes is still there";
        if (name.endsWith(QLatin1String(".caf"))) {
            const auto dates = segmentFileDates(QDir(audioFolder()).filePath(name));
            ASSERT_TRUE(dates.has_value());
            // The comparison is in whole seconds with one to spare, so a segment opened in the
            // second before deletedAt was read still counts as new.
            EXPECT_GE(dates->created.toSecsSinceEpoch(), deletedAt.toSecsSinceEpoch() - 1);
        }
    }
    EXPECT_FALSE(privacy->errorMessage().has_value());
}

}  // namespace
}  // namespace quorix
