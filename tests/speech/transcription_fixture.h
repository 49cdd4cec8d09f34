/*
 * Builds a transcription service on scripted doubles and temporary files, so a test decides when
 * the engine answers, what time it is and which meeting is current. The callbacks from
 * environment() read the fixture's members when they are called, so a test changes the model,
 * vocabulary or meeting by assigning a member. Tests queue audio with enqueue() before or after
 * load(), then wait with waitIdle() or waitForEngineCalls(). The shared clock and the settings
 * file belong to the whole process, so TearDown puts both back.
 */
#pragma once

#include "core/app_settings.h"
#include "core/clock.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "recovery/audio_recovery_service.h"
#include "scriptable_speech_engine.h"
#include "speech/transcription_service.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorix::test {

inline const QDateTime kT0 = QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0), Qt::UTC);

// The smallest world a transcription service needs: a manual clock, a real store and recovery
// files in a temporary folder, a scripted engine behind a scripted factory.
class TranscriptionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        qputenv("QUORIX_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        // The shared clock is replaced before the service is built, so times count from kT0 until
        // a test moves the clock.
        clock = std::make_shared<ManualClock>(kT0);
        Clock::setShared(clock);
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        recovery = std::make_unique<AudioRecoveryService>(dir.filePath(QStringLiteral("recovery")));
        engine = std::make_shared<ScriptableSpeechEngine>();
        factory = std::make_shared<ScriptableEngineFactory>(engine);
        service = std::make_unique<TranscriptionService>(environment());
    }

    void TearDown() override {
        // Calls still hanging in the engine are let go, and running inferences are awaited, before
        // the service is destroyed, so none is left in flight behind it.
        engine->releaseAll();
        waitUntil([] { return InferenceRunner::runningCount() == 0; });
        service.reset();
        Clock::setShared(nullptr);
        AppSettings::useStoreFile({});
    }

    TranscriptionEnvironment environment() {
        TranscriptionEnvironment env;
        env.engineFactory = factory;
        env.selectedModel = [this] { return model; };
        env.vocabulary = [this] { return vocabulary; };
        env.currentMeetingID = [this] { return currentMeeting; };
        env.modelContext = [this] { return container->mainContext(); };
        env.recovery = recovery.get();
        env.startRecoveryPassIfIdle = [this] {
            ++recoveryPasses;
            // True when the pass starts too early: a chunk is being transcribed, or the engine has
            // seen fewer calls than were queued before the load. The null check covers a call made
            // while no service is held.
            busyAtRecoveryPass = service && (service->isTranscribing() || engine->calls() < queuedBeforeLoad);
        };
        return env;
    }

    // Loads the engine and waits for the load to end.
    void load() {
        bool done = false;
        service->initialize([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // Constant-level audio at 16,000 samples a second, so seconds(3.0) gives 48,000 samples. A
    // fraction of a sample is cut off.
    static std::vector<float> seconds(double s) {
        return std::vector<float>(static_cast<std::size_t>(s * 16000.0), 0.1f);
    }

    void enqueue(double s, AudioSource source = AudioSource::microphone,
                 std::optional<QDateTime> start = kT0, std::optional<QUuid> meeting = std::nullopt) {
        service->enqueueChunk(seconds(s), source, start, meeting);
    }

    bool waitIdle() {
        // isIdle also counts a chunk taken from the queue whose start is still scheduled.
        return waitUntil([&] { return service->isIdle(); });
    }
    // Counts calls the engine has begun, so this also returns while a scripted call still hangs.
    bool waitForEngineCalls(int n) {
        return waitUntil([&] { return engine->calls() >= n; });
    }

    std::vector<std::shared_ptr<Transcript>> rows() {
        auto fetched = container->mainContext()->fetch(
            FetchDescriptor<Transcript>(Transcript::Fields::text != QString(), {Transcript::Fields::startTime.ascending()}));
        return fetched ? *fetched : std::vector<std::shared_ptr<Transcript>>{};
    }

    std::shared_ptr<Meeting> makeMeeting(const QString& title) {
        auto meeting = Meeting::create(title, kT0, MeetingType::conversation);
        container->mainContext()->insert(meeting);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(container->mainContext()->save().has_value());
        return meeting;
    }

    // Declared first so that it is destroyed last, after the members that keep files in it.
    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<AudioRecoveryService> recovery;
    std::shared_ptr<ScriptableSpeechEngine> engine;
    std::shared_ptr<ScriptableEngineFactory> factory;
    std::unique_ptr<TranscriptionService> service;
    AppConfig::WhisperModel model = AppConfig::WhisperModel::small;
    QStringList vocabulary;
    std::optional<QUuid> currentMeeting;
    int recoveryPasses = 0;
    int queuedBeforeLoad = 0;  // chunks a test queued before the engine loaded
    bool busyAtRecoveryPass = false;
};

}  // namespace quorix::test
