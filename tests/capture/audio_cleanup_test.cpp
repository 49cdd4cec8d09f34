// Audio maintenance: statistics, the daily pass and the voice-snippet sweep.
#include "core/app_settings.h"
#include "core/clock.h"
#include "capture/audio_cleanup_service.h"
#include "capture/file_dates.h"
#include "capture_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace quorix {
namespace {

// A local wall-clock time in March 2025. The tests convert it to UTC before giving it to the clock
// or comparing it with an armed pass.
QDateTime local(int day, int hour, int minute) { return QDateTime(QDate(2025, 3, day), QTime(hour, minute), Qt::LocalTime); }

// Gives each test its own folders, a clock that moves only by hand and a private settings file.
// The clock, the settings store and the creation-date reader are process-wide, so TearDown must
// put them back or later tests would inherit them.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Chosen in local time and then converted, so that expectations about midnight hold in
        // whatever zone the machine runs.
        clock_ = std::make_shared<ManualClock>(local(14, 10, 0).toUTC());
        Clock::setShared(clock_);
        QDir().mkpath(audio());
        QDir().mkpath(snippets());
        AppSettings::useStoreFile(dir_.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override {
        // The snippet test installs a reader that refers to its own local variables; it must be
        // gone before anything else asks for a creation date.
        setFileCreationDateReader(nullptr);
        Clock::setShared(nullptr);
        AppSettings::useStoreFile({});
    }
    QString audio() const { return dir_.filePath(QStringLiteral("Audio")); }
    QString snippets() const { return dir_.filePath(QStringLiteral("VoiceSnippets")); }
    // A failed assertion here returns only from this helper; the calling test carries on.
    void writeFile(const QString& path, qint64 bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'a'));
    }
    // A service whose daily hour is stored through AppSettings (none stored for 0).
    std::unique_ptr<AudioCleanupService> make(int hour = 0) {
        // Cases in one test share the settings file, so the hour of an earlier case has to be
        // removed, not just left unset.
        if (hour == 0) {
            AppSettings::remove(SettingsKeys::audioDeleteTime);
        } else {
            AppSettings::setValue(SettingsKeys::audioDeleteTime, hour);
        }
        auto service = std::make_unique<AudioCleanupService>(audio(), snippets());
        // The hook records each requested time range in the fixture, so the service must not
        // outlive the fixture.
        service->setConsolidationHook([this](const QDateTime& from, const QDateTime& to) { consolidations_.emplace_back(from, to); });
        return service;
    }

    QTemporaryDir dir_;
    std::shared_ptr<ManualClock> clock_;
    std::vector<std::pair<QDateTime, QDateTime>> consolidations_;
};

TEST_F(CleanupTest, TheDailyPassIsArmedForTheNextOccurrenceOfTheHour) {
    struct Case {
        const char* name;
        QDateTime now;
        int hour;
        QDateTime expected;
    };
    const Case cases[] = {
        {"at 10:00 with no stored hour: the next midnight", local(14, 10, 0), 0, local(15, 0, 0)},
        {"at 00:30: the next midnight, not at once", local(14, 0, 30), 0, local(15, 0, 0)},
        {"exactly at the hour counts as passed", local(14, 9, 0), 9, local(15, 9, 0)},
        {"before the hour: today", local(14, 8, 0), 9, local(14, 9, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is set before the service exists, because the next occurrence is worked out
        // from the current time. At 09:00 with hour 9 the result is 09:00 the next day, not the
        // same instant.
        clock_->set(c.now.toUTC());
        auto service = make(c.hour);
        service->scheduleDailyCleanup();
        ASSERT_EQ(service->armedDailyPasses().size(), 1u);
        EXPECT_EQ(service->armedDailyPasses()[0], c.expected.toUTC());
    }
}

// Midnight is resolved in the local zone, so this test changes the process's zone and restores it
// on leaving, even when an assertion returns early.
TEST_F(CleanupTest, TheDailyPassIsArmedOnADayWhoseHourTheClocksSkip) {
    // In Santiago the clocks jump from 00:00 to 01:00 on 7 September 2025: local midnight does
    // not exist that day.
    struct ZoneForTheTest {
        QByteArray saved = qgetenv("TZ");
        ZoneForTheTest() {
            qputenv("TZ", "America/Santiago");
            // The C library keeps the zone it has already read; without this call the new TZ value
            // might not take effect.
            tzset();
        }
        ~ZoneForTheTest() {
            // A null value means TZ was not set at all, which differs from set but empty, so it is
            // unset again.
            if (saved.isNull()) {
                qunsetenv("TZ");
            } else {
                qputenv("TZ", saved);
            }
            tzset();
        }
    } zone;
    // Use this only while the zone above is in force: Qt::LocalTime takes whatever zone the
    // process has.
    auto santiago = [](int day, int hour) { return QDateTime(QDate(2025, 9, day), QTime(hour, 0), Qt::LocalTime); };
    struct Case {
        const char* name;
        QDateTime now;
        QDateTime expected;
    };
    const Case cases[] = {
        {"started on the day of the jump: the next midnight", santiago(7, 10), santiago(8, 0)},
        {"the evening before: the first instant after the jump", santiago(6, 22), santiago(7, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.now.isValid());
        clock_->set(c.now.toUTC());
        auto service = make(0);
        service->scheduleDailyCleanup();
        ASSERT_EQ(service->armedDailyPasses().size(), 1u);
        EXPECT_EQ(service->armedDailyPasses()[0], c.expected.toUTC());
    }
}

TEST_F(CleanupTest, TheDailyPassConsolidatesCountsAndRearmsForTheNextDay) {
    // The two files add up to 100 + 20 = 120 bytes and a count of 2.
    writeFile(QDir(audio()).filePath(QStringLiteral("microphone_a.caf")), 100);
    writeFile(QDir(audio()).filePath(QStringLiteral("microphone_a.json")), 20);
    auto service = make();
    service->start();
    ASSERT_TRUE(test::waitUntil([&] { return service->audioFileCount() == 2; }));
    EXPECT_EQ(service->totalAudioSize(), 120) << "sidecars count like segments";

    // The clock lands exactly on the armed instant, and tick() is what makes the service notice.
    clock_->set(local(15, 0, 0).toUTC());
    service->tick();
    ASSERT_TRUE(test::waitUntil([&] { return consolidations_.size() == 1; }));
    EXPECT_EQ(consolidations_[0].second, local(15, 0, 0).toUTC());
    EXPECT_EQ(consolidations_[0].first.secsTo(consolidations_[0].second), 86400);
    // Rearming may come after the consolidation call, so it is awaited separately.
    ASSERT_TRUE(test::waitUntil([&] { return service->armedDailyPasses().size() == 1 && service->armedDailyPasses()[0] == local(16, 0, 0).toUTC(); }));
    EXPECT_TRUE(QFile::exists(QDir(audio()).filePath(QStringLiteral("microphone_a.caf")))) << "segments are never deleted";

    // The statistics follow the folder every minute. The listing of the tick above may still be
    // reading the folder while the file is written, and see it before its bytes: the figures
    // of the next tick's listing must be the ones that stay.
    writeFile(QDir(audio()).filePath(QStringLiteral("systemAudio_b.caf")), 30);
    // One minute makes the next listing due; the total then grows from 120 to 150 bytes.
    clock_->advance(60);
    service->tick();
    EXPECT_TRUE(test::waitUntil([&] { return service->audioFileCount() == 3 && service->totalAudioSize() == 150; }))
        << service->audioFileCount() << " files, " << service->totalAudioSize() << " bytes";
}

TEST_F(CleanupTest, AMissingAudioFolderLeavesTheStatisticsAtZero) {
    // SetUp created the folder, so it has to be removed to get the missing case.
    ASSERT_TRUE(QDir(audio()).removeRecursively());
    auto service = make();
    int changes = 0;
    QObject::connect(service.get(), &AudioCleanupService::audioFileCountChanged, [&] { ++changes; });
    QCoro::waitFor(service->refreshStats());
    QCoro::waitFor(service->runDailyCleanup());
    EXPECT_EQ(service->audioFileCount(), 0);
    EXPECT_EQ(service->totalAudioSize(), 0);
    // The count stays at 0 throughout, so no change may be signalled.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(consolidations_.size(), 1u) << "consolidation still runs";
}

TEST_F(CleanupTest, VoiceSnippetsOlderThanThirtyDaysAreSwept) {
    const QDateTime now = clock_->now();
    // The ages lie one day either side of the 30-day limit. A file whose creation date is unknown
    // is kept.
    const std::map<QString, std::optional<QDateTime>> created{
        {QStringLiteral("old.wav"), now.addDays(-31)},
        {QStringLiteral("recent.wav"), now.addDays(-29)},
        {QStringLiteral("undated.wav"), std::nullopt},
    };
    for (const auto& [name, date] : created) writeFile(QDir(snippets()).filePath(name), 10);
    // The files were all written just now, so their ages have to come from this reader. It looks
    // them up by bare file name, and a name outside the map would throw.
    setFileCreationDateReader([&](const QString& path) { return created.at(QFileInfo(path).fileName()); });
    auto service = make();
    QCoro::waitFor(service->cleanupOldVoiceSnippets());
    EXPECT_FALSE(QFile::exists(QDir(snippets()).filePath(QStringLiteral("old.wav"))));
    EXPECT_TRUE(QFile::exists(QDir(snippets()).filePath(QStringLiteral("recent.wav"))));
    EXPECT_TRUE(QFile::exists(QDir(snippets()).filePath(QStringLiteral("undated.wav"))));
    // A missing folder counts as nothing deleted, not as an error.
    EXPECT_EQ(AudioCleanupService::deleteOldFiles(dir_.filePath(QStringLiteral("missing")), 30), 0);
}

}  // namespace
}  // namespace quorix
