#include "core/app_settings.h"

#include "core/app_info.h"

#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace quorix {
namespace {

class AppSettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        path_ = QDir(dir_.path()).filePath("Quorix.conf");
        AppSettings::useStoreFile(path_);
    }
    void TearDown() override { AppSettings::useStoreFile(QString()); }

    QTemporaryDir dir_;
    QString path_;
};

TEST(AppSettingsFile, TheApplicationsDefaultSettingsAreTheAppSettingsStore) {
    // Code that opens a default QSettings in the running application must read and write the
    // same file as AppSettings, not a file of an unnamed organisation nothing else reads.
    test::ensureCoreApplication();
    AppSettings::useStoreFile(QString());
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    AppInfo::applyApplicationNames();
    const QString stray = QFileInfo(QSettings().fileName()).absoluteFilePath();
    const QString store = QFileInfo(AppSettings::openStore()->fileName()).absoluteFilePath();
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(application);
    EXPECT_EQ(stray, store);
}

TEST_F(AppSettingsStore, TypedValuesRoundTripUnderTheirPlainKeys) {
    const SettingKey<bool> flag{"workHoursEnabled"};
    const SettingKey<int> count{"someCount"};
    const SettingKey<double> ratio{"someRatio"};

    EXPECT_FALSE(AppSettings::value(SettingsKeys::llmProvider).has_value());
    EXPECT_FALSE(AppSettings::value(flag).has_value());

    AppSettings::setValue(SettingsKeys::llmProvider, QString("openai"));
    AppSettings::setValue(SettingsKeys::llmModel("openai"), QString("gpt-6-luna"));
    AppSettings::setValue(flag, false);
    AppSettings::setValue(count, -12);
    AppSettings::setValue(ratio, 0.25);

    EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), QString("openai"));
    EXPECT_EQ(AppSettings::value(flag), false);
    EXPECT_EQ(AppSettings::value(count), -12);
    EXPECT_EQ(AppSettings::value(ratio), 0.25);

    // Another reader of the same file sees the plain keys.
    QSettings raw(path_, QSettings::IniFormat);
    EXPECT_EQ(raw.value("llmModel.openai").toString(), "gpt-6-luna");
    EXPECT_EQ(raw.value("llmProvider").toString(), "openai");

    AppSettings::remove(SettingsKeys::llmProvider);
    EXPECT_FALSE(AppSettings::value(SettingsKeys::llmProvider).has_value());
}

TEST_F(AppSettingsStore, AValueOfAnotherKindReadsAsAbsent) {
    QSettings raw(path_, QSettings::IniFormat);
    raw.setValue("flag", "maybe");
    raw.setValue("number", "twelve");
    raw.sync();
    EXPECT_FALSE(AppSettings::value(SettingKey<bool>{"flag"}).has_value());
    EXPECT_FALSE(AppSettings::value(SettingKey<int>{"number"}).has_value());
    EXPECT_FALSE(AppSettings::value(SettingKey<double>{"number"}).has_value());
    EXPECT_EQ(AppSettings::value(SettingKey<QString>{"number"}), QString("twelve"));
}

// Every reader of a key (settings pages, services) gets the same value for a missing or damaged
// entry: the key's own default.
TEST_F(AppSettingsStore, AKeyReadsAsItsOwnDefaultWhenAbsentOrUnreadable) {
    struct Case {
        const char* name;
        std::optional<const char*> stored;  // raw INI text, or absent
        int start;
        int end;
        bool enabled;
        QString provider;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 8, 18, false, "claude"},
        {"unreadable", "soon", 8, 18, false, "soon"},
        {"stored", "7", 7, 7, false, "7"},
        {"stored true", "true", 8, 18, true, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings raw(path_, QSettings::IniFormat);
            for (const char* key : {"workHoursStart", "workHoursEnd", "workHoursEnabled", "llmProvider"}) {
                if (c.stored) raw.setValue(key, *c.stored);
                else raw.remove(key);
            }
        }
        EXPECT_EQ(AppSettings::read(SettingsKeys::workHoursStart), c.start);
        EXPECT_EQ(AppSettings::read(SettingsKeys::workHoursEnd), c.end);
        EXPECT_EQ(AppSettings::read(SettingsKeys::workHoursEnabled), c.enabled);
        EXPECT_EQ(AppSettings::read(SettingsKeys::llmProvider), c.provider);
    }
    EXPECT_EQ(AppSettings::read(SettingsKeys::whisperModel), "openai_whisper-large-v3");
    EXPECT_EQ(AppSettings::read(SettingsKeys::transcriptsDiskPath), QString());
}

TEST_F(AppSettingsStore, WritesAnnounceTheKeyOnTheMainThread) {
    QSignalSpy spy(&AppSettings::shared(), &AppSettings::changed);
    AppSettings::setValue(SettingsKeys::whisperModel, QString("openai_whisper-small"));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "whisperModel");

    // A write from another thread arrives through the event loop.
    QThread* writer = QThread::create([] { AppSettings::setValue(SettingsKeys::llmProvider, QString("grok")); });
    writer->start();
    writer->wait();
    delete writer;
    ASSERT_TRUE(test::waitUntil([&] { return spy.size() == 2; }));
    EXPECT_EQ(spy.at(1).at(0).toString(), "llmProvider");
}

}  // namespace
}  // namespace quorix
