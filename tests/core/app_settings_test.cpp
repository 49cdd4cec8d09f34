#include "core/app_settings.h"

#include "core/app_info.h"
#include "core/settings_file_check.h"

#include "support/core_application.h"
#include "support/loopback_http_server.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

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

// The user's own settings file (~/.config/Quorix/Quorix.conf) in a temporary XDG_CONFIG_HOME,
// written as a person or another program left it before the launch.
class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(home_.isValid());
        previousHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
        ASSERT_TRUE(QDir(home_.path()).mkpath("Quorix"));
        AppSettings::useStoreFile(QString());
        ASSERT_EQ(QFileInfo(AppSettings::openStore()->fileName()).absolutePath(), QDir(home_.path()).filePath("Quorix"));
        AppSettings::useStoreFile(QString());  // the next open checks the file again
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", previousHome_);
        AppSettings::useStoreFile(QString());
    }

    QString path() const { return QDir(home_.path()).filePath("Quorix/Quorix.conf"); }
    void writeFile(const QByteArray& bytes) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The files (pipes too) kept beside Quorix.conf, by name.
    QStringList keptFiles() const {
        return QDir(QDir(home_.path()).filePath("Quorix"))
            .entryList({"Quorix.conf.*"}, QDir::Files | QDir::System, QDir::Name);
    }

    QTemporaryDir home_;
    QByteArray previousHome_;
};

// The bytes QSettings itself writes for these values.
QByteArray writtenByQSettings(const QList<std::pair<QString, QString>>& values) {
    QTemporaryDir dir;
    const QString path = dir.filePath("written.conf");
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const auto& [key, value] : values) settings.setValue(key, value);
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether QSettings reports a format error for these bytes when it first parses them in the process
// (a new file each time: it parses a file once per process).
bool qsettingsReportsFormatError(const QByteArray& bytes) {
    QTemporaryDir dir;
    QFile file(dir.filePath("fresh.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    (void)settings.allKeys();
    return settings.status() == QSettings::FormatError;
}

// Over three starts, a file QSettings reads back whole is never copied aside (and its values
// survive QSettings writing it again); one it does not is copied aside once, byte for byte, before
// the first write, with the reason in the log.
TEST_F(SettingsFileOnDisk, OnlyAFileThatDoesNotReadBackWholeIsKeptAndOnlyOnce) {
    const QString withDel = QString("open") + QChar(0x7F) + "ai";
    struct Case {
        const char* name;
        QByteArray file;
        QString provider;     // llmProvider in a file that reads back whole, the same after a write
        const char* problem;  // in the log line when the file is kept
    };
    const Case cases[] = {
        {"a DEL in a value, which QSettings writes as it is",
         writtenByQSettings({{"contactsFolder", "/home/ren"}, {"llmProvider", withDel}}), withDel, nullptr},
        {"';' and '#' comments and sections",
         "; my note\n# another note\n[General]\n  # indented\nllmProvider=openai ; since June\n\n[Other]\nx=1\n#\n",
         "openai", nullptr},
        {"a backslash continuing a line", "[General]\nllmProvider=open\\\nai\nworkHoursStart=7\n", "openai", nullptr},
        {"CR line ends", "[General]\rllmProvider=openai\rworkHoursStart=7\r", "openai", nullptr},
        {"CRLF line ends", "[General]\r\nllmProvider=openai\r\nworkHoursStart=7\r\n", "openai", nullptr},
        {"a control byte QSettings reads as it is", "[General]\nllmProvider=open\x01" "ai\n", "open\x01" "ai", nullptr},
        {"a hand-edited line", "[General]\nllmProvider=openai\nthis line is no setting\n", {},
         "line 3 is not a setting, a section or a comment"},
        {"a zeroed block after a readable key",
         "[General]\nllmProvider=openai\n" + QByteArray(64, '\0') + "\n" + QByteArray(16, '\0'), {},
         "2 lines are not settings, sections or comments (the first is line 3)"},
        {"a stray line QSettings reports only once it has read every key",
         "[General]\nllmProvider=openai\rworkHoursStart=7\nthis line is no setting\n", {},
         "line 4 is not a setting, a section or a comment"},
        {"Latin-1 text", "[General]\nllmProvider=openai\ncontactsFolder=/home/ren\xe9\n", {}, "not UTF-8"},
        {"an open quote joining the lines after it", "[General]\nllmProvider=\"openai\nworkHoursStart=7\n", {},
         "the quote on line 2 is not closed on that line"},
        {"a section name cut short", "[General]\nllmProvider=openai\n[Window\nx=1\n", {},
         "the section name on line 3 has no closing \"]\""},
        {"a key set twice", "[General]\nllmProvider=openai\nllmProvider=claude\n", {},
         "it has 2 setting lines, read as 1 key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What QSettings itself reports as a format error is kept, but for "#" comments.
        if (qsettingsReportsFormatError(c.file) && !c.file.contains('#')) {
            EXPECT_NE(c.problem, nullptr);
        }
        for (const QString& old : keptFiles()) QFile::remove(QDir(home_.path()).filePath("Quorix/" + old));
        writeFile(c.file);
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE(start);
            AppSettings::useStoreFile(QString());  // a new process checks the file again
            test::MessageCapture log;
            (void)AppSettings::value(SettingsKeys::llmProvider);
            const QStringList kept = keptFiles();
            if (c.problem == nullptr) {
                EXPECT_TRUE(kept.isEmpty()) << log.lines().join('\n').toStdString();
                continue;
            }
            EXPECT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
            if (kept.isEmpty()) continue;
            EXPECT_TRUE(QRegularExpression("^Quorix\\.conf\\.unreadable-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d$")
                            .match(kept.first())
                            .hasMatch())
                << kept.first().toStdString();
            EXPECT_EQ(contents(QDir(home_.path()).filePath("Quorix/" + kept.first())), c.file) << "the original";
            EXPECT_TRUE(log.contains(c.problem)) << log.lines().join('\n').toStdString();
            EXPECT_TRUE(log.contains(start == 1 ? "kept as " + kept.first() + " before"
                                                : "kept as " + kept.first() + " already"))
                << log.lines().join('\n').toStdString();
        }
        AppSettings::setValue(SettingsKeys::workHoursEnd, 17);
        EXPECT_EQ(AppSettings::read(SettingsKeys::workHoursEnd), 17);
        if (c.problem == nullptr) {
            EXPECT_EQ(AppSettings::value(SettingsKeys::llmProvider), c.provider) << "read back after a write";
        } else {
            EXPECT_EQ(keptFiles().size(), 1) << "later writes keep no more copies";
        }
    }
}

// A settings file far larger than any Quorix writes is not parsed: it is moved aside whole, the
// defaults are used, and the log says so.
TEST_F(SettingsFileOnDisk, AnImplausiblyLargeFileIsSetAsideAndTheDefaultsUsed) {
    QByteArray big("[General]\nllmProvider=openai\n");
    while (big.size() <= kMaxSettingsFileBytes) big += "padding" + QByteArray::number(big.size()) + "=x\n";
    writeFile(big);
    test::MessageCapture log;

    EXPECT_EQ(AppSettings::read(SettingsKeys::llmProvider), "claude") << "the default, not the big file's value";
    const QStringList kept = keptFiles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith("Quorix.conf.too-large-")) << kept.first().toStdString();
    EXPECT_EQ(contents(QDir(home_.path()).filePath("Quorix/" + kept.first())), big);
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_TRUE(log.contains("set aside as " + kept.first())) << log.lines().join('\n').toStdString();

    AppSettings::setValue(SettingsKeys::llmProvider, QString("openai"));
    EXPECT_LT(QFileInfo(path()).size(), 1024);
}

// What stands at the settings path: a pipe is set aside at once, never waited on (opening it to
// read would block until a writer came); a link the user made to their own file is read through.
TEST_F(SettingsFileOnDisk, APipeIsSetAsideAtOnceAndTheUsersLinkIsReadThrough) {
    const QString dotfiles = QDir(home_.path()).filePath("dotfiles");
    ASSERT_TRUE(QDir().mkpath(dotfiles));
    const QString linked = QDir(dotfiles).filePath("Quorix.conf");
    {
        QFile file(linked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nllmProvider=openai\n");
    }
    const QString fifo = QDir(dotfiles).filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        const char* name;
        std::function<bool()> make;
        QString provider;  // read through AppSettings
        bool setAside;
    };
    const Case cases[] = {
        {"a pipe", [&] { return ::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0; }, "claude", true},
        {"a link to a pipe", [&] { return QFile::link(fifo, path()); }, "claude", true},
        {"a link to the user's own file", [&] { return QFile::link(linked, path()); }, "openai", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        for (const QString& old : keptFiles()) QFile::remove(QDir(home_.path()).filePath("Quorix/" + old));
        ASSERT_TRUE(c.make());
        AppSettings::useStoreFile(QString());
        test::MessageCapture log;
        EXPECT_EQ(AppSettings::read(SettingsKeys::llmProvider), c.provider);
        const QStringList kept = keptFiles();
        if (!c.setAside) {
            EXPECT_TRUE(kept.isEmpty()) << log.lines().join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(kept.size(), 1);
        EXPECT_TRUE(kept.first().startsWith("Quorix.conf.unreadable-")) << kept.first().toStdString();
        EXPECT_TRUE(log.contains("it is not a regular file")) << log.lines().join('\n').toStdString();
    }
}

TEST(SettingsFileCheck, AKeptCopyNeverReplacesAnEarlierOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Quorix.conf");
    const QDateTime at(QDate(2026, 12, 18), QTime(6, 0));
    const QString first = keptAsidePath(path, "unreadable", at);
    EXPECT_EQ(first, path + ".unreadable-2026-12-18T06-00-00");
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(keptAsidePath(path, "unreadable", at), first + "-2");
}

}  // namespace
}  // namespace quorix
