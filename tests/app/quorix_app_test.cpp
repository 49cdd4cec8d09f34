#include "app/quorix_app.h"

#include "app/app_delegate.h"
#include "core/app_settings.h"
#include "support/message_capture.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/voice_embedding.h"
#include "platform/crash/crash_client.h"
#include "support/core_application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QString kKey = QStringLiteral("voiceProfileMigration.v1.0.22.completed");

QProcessEnvironment outsideHarness() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCInjectBundleInto"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

QProcessEnvironment underHarness() {
    QProcessEnvironment environment = outsideHarness();
    environment.insert(QStringLiteral("XCTestBundlePath"), QString());
    return environment;
}

// Each test gets its own data folder, state folder and settings file.
class QuorixAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        qputenv("QUORIX_DATA_DIR", dataDir().toUtf8());
        qputenv("QUORIX_STATE_DIR", dir_.filePath("state").toUtf8());
        AppSettings::useStoreFile(dir_.filePath("settings.ini"));
    }
    void TearDown() override {
        AppSettings::useStoreFile({});
        qunsetenv("QUORIX_DATA_DIR");
        qunsetenv("QUORIX_STATE_DIR");
    }

    QString dataDir() const { return dir_.filePath("data"); }
    QString storePath() const { return dataDir() + "/Quorix.store"; }
    QString snapshot() const { return dataDir() + "/Quorix.backups/pre-v1.0.22-voice-profile-reset"; }
    bool keySet() const { return AppSettings::openStore()->value(kKey, false).toBool(); }

    // A store on disk holding two speakers with voice prints, closed again.
    void seedStoreWithVoicePrints() {
        auto opened = ModelContainer::open({.storePath = storePath()});
        ASSERT_TRUE(opened.has_value());
        auto context = (*opened)->mainContext();
        for (const char* name : {"Ada", "Grace"}) {
            auto speaker = Speaker::create(QString::fromLatin1(name), false);
            const QByteArray sample = encodeEmbedding(std::vector<float>(256, 0.5f));
            speaker->setEmbeddings({sample, sample});
            speaker->setAverageEmbedding(sample);
            speaker->setSampleCount(2);
            context->insert(speaker);
        }
        ASSERT_TRUE(context->save().has_value());
    }

    static std::vector<qint64> sampleCounts(const QString& path) {
        auto opened = ModelContainer::open({.storePath = path});
        if (!opened) return {};
        auto speakers = (*opened)->mainContext()->fetch<Speaker>();
        std::vector<qint64> counts;
        if (speakers) {
            for (const auto& s : *speakers) counts.push_back(s->sampleCount());
        }
        return counts;
    }

    QTemporaryDir dir_;
};

TEST_F(QuorixAppTest, UnderTheHarnessTheStoreLivesInMemoryAndNothingMigrates) {
    seedStoreWithVoicePrints();
    test::MessageCapture messages;
    QuorixApp app(underHarness());

    ASSERT_NE(app.modelContainer(), nullptr);
    EXPECT_TRUE(app.modelContainer()->configuration().inMemoryOnly);
    EXPECT_TRUE(app.modelContainer()->storePath().isEmpty());
    EXPECT_EQ(QuorixApp::sharedModelContainer(), app.modelContainer());
    EXPECT_EQ(QuorixApp::sharedModelContext(), app.modelContainer()->mainContext());
    EXPECT_FALSE(QFileInfo::exists(dataDir() + "/Quorix.backups"));
    EXPECT_FALSE(keySet());
    EXPECT_FALSE(messages.contains("Legacy voice profile"));
    EXPECT_EQ(sampleCounts(storePath()), (std::vector<qint64>{2, 2})) << "the file on disk is never touched";

    app.appDelegate().applicationDidFinishLaunching(underHarness());
    EXPECT_EQ(app.appDelegate().statusItem(), nullptr);
    EXPECT_TRUE(app.appDelegate().windowKeys().isEmpty());
    EXPECT_FALSE(app.appDelegate().hasStartedServices());
}

TEST_F(QuorixAppTest, FirstLaunchSnapshotsClearsAndMarks) {
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());

    EXPECT_EQ(app.modelContainer()->storePath(), storePath());
    EXPECT_TRUE(QFileInfo::exists(storePath()));
    EXPECT_EQ(QDir(snapshot()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".profiles-cleared", ".snapshot-complete"}));
    EXPECT_TRUE(keySet());
    EXPECT_TRUE(messages.contains("com.quorix.app.speaker: Legacy voice profile migration cleared 0 profile(s)"));
}

TEST_F(QuorixAppTest, SnapshotKeepsTheVoicePrintsTheResetClears) {
    seedStoreWithVoicePrints();
    test::MessageCapture messages;
    {
        QuorixApp app(outsideHarness());
        auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
        ASSERT_TRUE(speakers.has_value());
        for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 0);
    }
    EXPECT_TRUE(messages.contains("Legacy voice profile migration cleared 2 profile(s)"));
    EXPECT_TRUE(QFileInfo::exists(snapshot() + "/.profiles-cleared"));
    EXPECT_EQ(sampleCounts(snapshot() + "/Quorix.store"), (std::vector<qint64>{2, 2}));
}

TEST_F(QuorixAppTest, FailingBackupStillOpensTheStoreAndSkipsTheReset) {
    seedStoreWithVoicePrints();
    {
        QFile blocker(dataDir() + "/Quorix.backups");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());

    ASSERT_NE(QuorixApp::sharedModelContext(), nullptr);
    EXPECT_EQ(app.modelContainer()->storePath(), storePath());
    const qsizetype failure = messages.indexOf(
        "com.quorix.app.speaker: Legacy voice profile backup failed: Could not create the v1.0.22 store backup directory: ");
    EXPECT_GE(failure, 0) << messages.lines().join('\n').toStdString();
    EXPECT_FALSE(messages.contains("migration cleared"));
    auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->size(), 2u);
    for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 2) << "no reset without a backup";
    EXPECT_FALSE(keySet());
}

TEST_F(QuorixAppTest, CompletedMigrationRunsSilently) {
    seedStoreWithVoicePrints();
    AppSettings::openStore()->setValue(kKey, true);
    test::MessageCapture messages;
    QuorixApp app(outsideHarness());
    EXPECT_FALSE(messages.contains("Legacy voice profile"));
    EXPECT_FALSE(QFileInfo::exists(dataDir() + "/Quorix.backups"));
    auto speakers = QuorixApp::sharedModelContext()->fetch<Speaker>();
    ASSERT_TRUE(speakers.has_value());
    for (const auto& s : *speakers) EXPECT_EQ(s->sampleCount(), 2);
}

TEST_F(QuorixAppTest, TagsReportsWithTheSummaryProvider) {
    struct Case {
        std::optional<QString> stored;
        QString tag;
    };
    for (const Case& c : {Case{std::nullopt, "none"}, Case{QString("openai"), "openai"}}) {
        if (c.stored) {
            AppSettings::setValue(SettingsKeys::llmProvider, *c.stored);
        } else {
            AppSettings::remove(SettingsKeys::llmProvider);
        }
        QuorixApp app(underHarness());
        const auto tags = CrashClient::shared().scope().tags;
        ASSERT_TRUE(tags.has_value());
        EXPECT_EQ(tags->value("llm_provider"), c.tag);
    }
}

TEST_F(QuorixAppTest, StoreThatCannotOpenStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        QFile blocker(dir_.filePath("blocker"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    qputenv("QUORIX_DATA_DIR", dir_.filePath("blocker/data").toUtf8());
    EXPECT_DEATH({ QuorixApp app(outsideHarness()); }, "Failed to create ModelContainer: ");
}

}  // namespace
}  // namespace quorix
