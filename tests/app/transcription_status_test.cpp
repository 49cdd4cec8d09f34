/*
 * Checks two ways a result reaches the user interface: the count of today's transcripts, read back
 * from a real store, and the error of a model download, passed from the transcription service to
 * the window's state. The count tests move a shared manual clock and save rows at chosen times.
 * The download tests script the engine factory, run a load to its end and look at what the binding
 * wrote into the state. The retry goes the other way, from a signal of the state back to the
 * service.
 */
#include "app/model_download_binding.h"
#include "app/transcripts_today.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "scriptable_speech_engine.h"
#include "shell/main_window_state.h"
#include "speech/transcription_service.h"
#include "support/core_application.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix {
namespace {

// Times are given as local and stored as UTC, so local(10, 0, 0) is midnight of the machine's own
// zone and the test holds in any time zone.
QDateTime local(int day, int hour, int minute) {
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute), Qt::LocalTime).toUTC();
}

// Statements saved at local times on either side of midnight, in a store on disk.
TEST(TranscriptsToday, CountsWhatWasSavedSinceLocalMidnightWhicheverLaunchSavedIt) {
    test::ensureCoreApplication();
    QTemporaryDir dir;
    auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
    ASSERT_TRUE(opened.has_value());
    const auto context = (*opened)->mainContext();
    auto clock = std::make_shared<ManualClock>(local(9, 12, 0));
    Clock::setShared(clock);
    // One row falls on the 9th at 23:59 and three on the 10th, the first exactly at 00:00. The
    // expected 3 therefore shows that midnight itself belongs to the new day.
    for (const QDateTime& savedAt : {local(9, 23, 59), local(10, 0, 0), local(10, 0, 1), local(10, 8, 30)}) {
        clock->set(savedAt);
        context->insert(Transcript::create(QStringLiteral("Hello"), savedAt, savedAt.addSecs(2), AudioSource::microphone));
        ASSERT_TRUE(context->save().has_value());
    }
    EXPECT_EQ(countTranscriptsToday(*context, local(10, 9, 0)), 3);
    EXPECT_EQ(countTranscriptsToday(*context, local(11, 0, 5)), 0) << "a new day starts from nothing";
    Clock::setShared(nullptr);
}

// A transcription service with a scripted engine factory, bound to the window's state.
class ModelDownloadBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        TranscriptionEnvironment environment;
        environment.engineFactory = factory;
        environment.selectedModel = [] { return AppConfig::WhisperModel::largeV3; };
        environment.vocabulary = [] { return QStringList(); };
        service = std::make_unique<TranscriptionService>(environment);
    }
    void TearDown() override {
        // The service goes first, while the settings still point at the file in the temporary
        // folder.
        service.reset();
        AppSettings::useStoreFile({});
    }

    // The callback is expected after a failed load too: the tests below call this right after
    // failNext.
    void load() {
        bool done = false;
        service->initialize([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 3000));
    }

    QTemporaryDir dir;
    std::shared_ptr<test::ScriptableEngineFactory> factory =
        std::make_shared<test::ScriptableEngineFactory>(std::make_shared<test::ScriptableSpeechEngine>());
    std::unique_ptr<TranscriptionService> service;
    MainWindowState state;
};

TEST_F(ModelDownloadBindingTest, AFailedDownloadReachesTheWindowAndTryAgainLoadsTheModel) {
    bindModelDownload(*service, state);
    factory->failNext(QStringLiteral("no network"));
    load();
    ASSERT_TRUE(state.modelDownloadError().has_value());
    EXPECT_TRUE(state.modelDownloadError()->startsWith(QStringLiteral("Couldn't download the Whisper Large v3 model.")));

    // Holding keeps the retry pending, so the second press surely arrives while the load runs.
    factory->setHolding(true);
    emit state.modelRetryRequested();
    EXPECT_TRUE(state.isModelLoading());
    emit state.modelRetryRequested();  // a second press while it loads
    EXPECT_EQ(factory->requests().size(), 2u) << "one failed load, one retry";
    factory->completePending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isModelLoading(); }, 3000));
    EXPECT_EQ(state.modelDownloadError(), std::nullopt);
    EXPECT_TRUE(service->isInitialized());
}

TEST_F(ModelDownloadBindingTest, AnErrorPresentAtBindingTimeIsShown) {
    factory->failNext(QStringLiteral("no network"));
    load();
    // The error is already set here and no later change announces it, so the binding has to copy
    // the current value when it is made.
    bindModelDownload(*service, state);
    EXPECT_EQ(state.modelDownloadError(), service->modelDownloadError());
}

}  // namespace
}  // namespace quorix
