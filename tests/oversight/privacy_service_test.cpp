// The privacy service with capture stood in by counters: the pause table, work hours on a
// ManualClock, the hours recorded today, and deleting recent recordings from a store on disk and
// a folder of segment files.
#include "oversight/privacy_service.h"

#include "capture/file_dates.h"
#include "core/app_settings.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "oversight_test_support.h"
#include "support/core_application.h"
#include "support/event_loop.h"
#include "support/message_capture.h"
#include "support/store_sql.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using Reason = PrivacyService::PauseReason;
using test::ManualClockScope;

// Tests hold their services as locals because the callbacks made in makeService capture this
// fixture. The settings file, audio folder and store all live in one temporary directory, so a
// second service made in the same test sees what the first one stored.
class Privacy : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir.isValid());
        AppSettings::useStoreFile(dir.filePath(QStringLiteral("settings.ini")));
        audio = dir.filePath(QStringLiteral("Audio"));
        ASSERT_TRUE(QDir().mkpath(audio));
        // The segment files are really created at wall-clock time, which has nothing to do with
        // the manual clock that names them. An empty answer for every path keeps that real date
        // out of the age checks.
        setFileCreationDateReader([](const QString&) { return std::nullopt; });  // the name's time stands in
    }
    void TearDown() override {
        // The date reader and the settings file are process-wide, so both are put back before the
        // next test runs.
        setFileCreationDateReader(nullptr);
        AppSettings::useStoreFile({});
    }

    // Can be called more than once in a test: the services share the counters, the settings file
    // and the container. The context and the audio folder are looked up at each call, so openStore
    // works before or after this.
    std::unique_ptr<PrivacyService> makeService() {
        auto service = std::make_unique<PrivacyService>();
        PrivacyCollaborators c;
        c.stopCapture = [this](bool) { ++stops; capturing = false; };
        c.startCapture = [this] { ++starts; capturing = true; };
        // Gives a null context until openStore has run, which is the state the test without a
        // store depends on.
        c.modelContext = [this] { return container ? container->mainContext() : nullptr; };
        c.audioDirectory = [this] { return audio; };
        // A returned string reports a failure and nullopt reports success. The path is recorded in
        // both cases, and any path containing ".." fails.
        c.deleteSnippet = [this](const QString& path) -> std::optional<QString> {
            deletedSnippets << path;
            if (path.contains(QStringLiteral(".."))) return QStringLiteral("invalid snippet path");
            return std::nullopt;
        };
        c.discardSpeechAfter = [this](const QDateTime& cutoff) { discardedAfter = cutoff; };
        service->setCollaborators(std::move(c));
        return service;
    }

    QDateTime now() const { return clock.clock->now(); }
    // Writes only the settings. A service that already exists picks the change up at its next
    // evaluation.
    void setWorkHours(bool enabled, int start = 8, int end = 18) {
        AppSettings::setValue(SettingsKeys::workHoursEnabled, enabled);
        AppSettings::setValue(SettingsKeys::workHoursStart, start);
        AppSettings::setValue(SettingsKeys::workHoursEnd, end);
    }
    // A failed ASSERT here leaves only this helper, not the calling test.
    void openStore() {
        auto opened = ModelContainer::open({.storePath = dir.filePath(QStringLiteral("Quorix.store"))});
        ASSERT_TRUE(opened.has_value());
        container = *opened;
    }
    // The text carries the age, so 299 gives "said 299" and a test can tell which rows survived.
    // The row starts that many seconds before the manual clock's now and is saved at once, so a
    // deletion finds it in the store.
    std::shared_ptr<Transcript> addStatement(double secondsAgo, std::optional<QString> snippet = std::nullopt) {
        const QDateTime start = now().addMSecs(static_cast<qint64>(-secondsAgo * 1000));
        auto row = Transcript::create(QStringLiteral("said %1").arg(secondsAgo), start, start.addSecs(2),
                                      AudioSource::microphone);
        row->setSnippetPath(snippet);
        container->mainContext()->insert(row);
        EXPECT_TRUE(container->mainContext()->save().has_value());
        return row;
    }
    // A segment named for the local time `secondsAgo` before now, with its sidecar.
    QString addSegment(double secondsAgo, const QString& source = QStringLiteral("microphone"), bool sidecar = true) {
        // File names carry local time in whole seconds. When now is 10:30:00 local time, an age of
        // 600 gives a name ending in _10-20-00.
        const QDateTime start = now().addMSecs(static_cast<qint64>(-secondsAgo * 1000)).toLocalTime();
        const QString base = source + start.toString(QStringLiteral("_yyyy-MM-dd_HH-mm-ss"));
        // Opening the temporary QFile for writing creates an empty file, and its destructor closes
        // it at the end of the statement. The base name is returned without a suffix so tests can
        // build both names from it.
        QFile(QDir(audio).filePath(base + QStringLiteral(".caf"))).open(QIODevice::WriteOnly);
        if (sidecar) QFile(QDir(audio).filePath(base + QStringLiteral(".json"))).open(QIODevice::WriteOnly);
        return base;
    }
    QStringList audioFiles() const {
        // Folders are left out and the order is by name, so expected lists must put older segments
        // of the same source first.
        QStringList names = QDir(audio).entryList(QDir::Files, QDir::Name);
        return names;
    }
    QStringList remainingTexts() {
        QStringList texts;
        auto rows = container->mainContext()->fetch(FetchDescriptor<Transcript>());
        for (const auto& row : *rows) texts << row->text();
        // The fetch asks for no order, so the texts are sorted to make comparisons stable.
        texts.sort();
        return texts;
    }

    // Declared first so that it is destroyed last: the container lets go of the store before the
    // directory is removed.
    QTemporaryDir dir;
    QString audio;
    // Half past ten lies inside the default 8 to 18 window, and far enough from midnight that ages
    // of a few minutes stay on the same day.
    ManualClockScope clock{QTime(10, 30)};
    std::shared_ptr<ModelContainer> container;
    int stops = 0;
    int starts = 0;
    bool capturing = true;
    QStringList deletedSnippets;
    // Empty until the service asks for speech to be discarded.
    std::optional<QDateTime> discardedAfter;
};

// A manual pause outranks a work-hours pause: it can replace one, is not replaced by one, and is
// lifted only by a manual resume. Each row builds its own service, runs the preparing steps, then
// judges a single call.
TEST_F(Privacy, PauseAndResumeFollowTheTableOfStatesAndCalls) {
    struct Step {
        enum { pause, resume } call;
        Reason reason;
    };
    struct Case {
        const char* name;
        std::vector<Step> before;
        Step call;
        bool paused;
        std::optional<Reason> reason;
        // True only in rows that end in a manual pause; a work-hours pause is not written to the
        // settings.
        bool stored;
        // Set when a manual resume lifts a pause of either kind. A resume while already recording
        // leaves it false, as does a resume by work hours.
        bool override_;
        int stops;   // capture stops made by the call
        int starts;  // capture starts made by the call
    };
    using S = Step;
    const Case cases[] = {
        {"recording, manual pause", {}, {S::pause, Reason::manual}, true, Reason::manual, true, false, 1, 0},
        {"recording, work-hours pause", {}, {S::pause, Reason::workHours}, true, Reason::workHours, false, false, 1, 0},
        {"work-hours pause upgraded to manual", {{S::pause, Reason::workHours}}, {S::pause, Reason::manual}, true,
         Reason::manual, true, false, 0, 0},
        {"work-hours pause again", {{S::pause, Reason::workHours}}, {S::pause, Reason::workHours}, true,
         Reason::workHours, false, false, 0, 0},
        {"manual pause, then work-hours pause", {{S::pause, Reason::manual}}, {S::pause, Reason::workHours}, true,
         Reason::manual, true, false, 0, 0},
        {"manual pause is not lifted by work hours", {{S::pause, Reason::manual}}, {S::resume, Reason::workHours}, true,
         Reason::manual, true, false, 0, 0},
        {"manual resume of a manual pause", {{S::pause, Reason::manual}}, {S::resume, Reason::manual}, false,
         std::nullopt, false, true, 0, 1},
        {"manual resume of a work-hours pause", {{S::pause, Reason::workHours}}, {S::resume, Reason::manual}, false,
         std::nullopt, false, true, 0, 1},
        {"work-hours resume of a work-hours pause", {{S::pause, Reason::workHours}}, {S::resume, Reason::workHours},
         false, std::nullopt, false, false, 0, 1},
        {"resume while recording", {}, {S::resume, Reason::manual}, false, std::nullopt, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one settings file, so the manual pause stored by the first row could
        // otherwise still be there when the second row expects none.
        AppSettings::remove(SettingsKeys::privacyManuallyPaused);
        auto service = makeService();
        const auto apply = [&](const Step& step) {
            if (step.call == S::pause) {
                service->pause(step.reason);
            } else {
                service->resume(step.reason);
            }
            // Capture may be restarted from the event loop rather than inside resume, so queued
            // work has to run before the counters are reset or read.
            test::settle();
        };
        for (const Step& step : c.before) apply(step);
        // Only the judged call may count. Upgrading a work-hours pause to manual expects 0 stops
        // because the earlier pause has already stopped capture.
        stops = starts = 0;
        apply(c.call);
        EXPECT_EQ(service->isPaused(), c.paused);
        EXPECT_EQ(service->pauseReason(), c.reason);
        EXPECT_EQ(PrivacyService::storedManualPause(), c.stored);
        EXPECT_EQ(service->manualOverride(), c.override_);
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(starts, c.starts);
    }
}

TEST_F(Privacy, CallsThatChangeNothingWriteNoLogLine) {
    auto service = makeService();
    service->pause(Reason::manual);
    // Capturing starts after the manual pause, so only lines from the two calls that should have
    // no effect can be caught.
    test::MessageCapture log;
    service->pause(Reason::workHours);
    service->resume(Reason::workHours);
    EXPECT_TRUE(log.lines().filter(QStringLiteral("privacy")).isEmpty()) << log.lines().join('\n').toStdString();
}

// The start hour belongs to the window and the end hour does not: 17:59 records, 18:00 pauses,
// 7:59 stays paused and 8:00 records again.
TEST_F(Privacy, WorkHoursPauseAtTheEndHourAndResumeAtTheStartHour) {
    setWorkHours(true);
    clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(17, 59)));
    auto service = makeService();
    test::MessageCapture log;
    service->start();
    EXPECT_FALSE(service->isPaused());
    clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(18, 0)));
    service->checkWorkHours();
    EXPECT_EQ(service->pauseReason(), Reason::workHours);
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-paused — outside work hours (8:00–18:00)")));
    EXPECT_EQ(stops, 1);
    clock.clock->set(QDateTime(now().toLocalTime().date().addDays(1), QTime(7, 59)));
    service->checkWorkHours();
    EXPECT_TRUE(service->isPaused());
    // The clock already stands on the next day, so the date is taken as it is and only the time
    // changes.
    clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(8, 0)));
    service->checkWorkHours();
    // The restart is counted only after the event loop has run, whereas the stop above is checked
    // straight after the evaluation.
    test::settle();
    EXPECT_FALSE(service->isPaused());
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-resumed — entered work hours (8:00–18:00)")));
    service->stop();
}

TEST_F(Privacy, WorkHoursSettingsThatNeverApplyAndAManualResumeOutsideThem) {
    struct Case {
        const char* name;
        int start;
        int end;
    };
    // Neither a start after the end nor equal hours form a usable window, so evaluation leaves the
    // pause state as it finds it. Noon lies outside both 22 to 6 and 9 to 9.
    for (const Case& c : {Case{"spanning midnight", 22, 6}, Case{"start equals end", 9, 9}}) {
        SCOPED_TRACE(c.name);
        setWorkHours(true, c.start, c.end);
        auto service = makeService();
        // Paused by hand, because evaluating these hours would not create the pause.
        service->pause(Reason::workHours);
        clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(12, 0)));
        service->evaluateWorkHours();
        EXPECT_EQ(service->pauseReason(), Reason::workHours) << "an existing work-hours pause stays";
        service->resume(Reason::manual);
        service->evaluateWorkHours();
        EXPECT_FALSE(service->isPaused());
    }

    setWorkHours(true);
    clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(20, 0)));
    auto service = makeService();
    service->evaluateWorkHours();
    ASSERT_EQ(service->pauseReason(), Reason::workHours);
    service->resume(Reason::manual);
    // The clock jumps from 20:00 to 19:00 the next day with no evaluation in between, so the
    // override set by the manual resume is still in force.
    clock.clock->set(QDateTime(now().toLocalTime().date().addDays(1), QTime(19, 0)));
    service->evaluateWorkHours();
    EXPECT_FALSE(service->isPaused()) << "the manual override keeps recording outside work hours";

    test::MessageCapture log;
    service->pause(Reason::workHours);
    // Turning the setting off lifts a pause that work hours made. The manual pause further down
    // goes through the same evaluation and stays.
    setWorkHours(false);
    service->evaluateWorkHours();
    EXPECT_FALSE(service->isPaused());
    EXPECT_TRUE(log.contains(QStringLiteral("Auto-resumed — work-hours setting disabled")));
    service->pause(Reason::manual);
    service->evaluateWorkHours();
    EXPECT_EQ(service->pauseReason(), Reason::manual);
}

TEST_F(Privacy, HoursRecordedTodayCountUnpausedTimeAndSurviveARelaunch) {
    clock.clock->set(QDateTime(now().toLocalTime().date(), QTime(9, 0)));
    auto service = makeService();
    service->start();
    // 180 steps of 30 seconds make 5400 seconds, which is 1.5 hours.
    for (int i = 0; i < 180; ++i) {
        clock.clock->advance(30);
        service->checkWorkHours();
    }
    EXPECT_DOUBLE_EQ(service->hoursRecordedToday(), 1.5);
    service->pause(Reason::manual);
    clock.clock->advance(1800);
    EXPECT_DOUBLE_EQ(service->hoursRecordedToday(), 1.5) << "nothing counts while paused";
    service->resume(Reason::manual);
    // No check runs between this advance and stop, so stop itself has to add the last 900 seconds:
    // 5400 + 900 = 6300 seconds, or 1.75 hours.
    clock.clock->advance(900);
    service->stop();

    // A relaunch 20 minutes later the same day resumes from the stored seconds.
    clock.clock->advance(1200);
    auto relaunched = makeService();
    // Read before start, so the figure comes from storage alone, and the 20 minutes between the
    // two sessions are not in it.
    EXPECT_DOUBLE_EQ(relaunched->hoursRecordedToday(), 1.75);
    relaunched->start();
    clock.clock->advance(900);
    // No check has run since start, so the figure must include the stretch still in progress: 6300
    // + 900 = 7200 seconds.
    EXPECT_DOUBLE_EQ(relaunched->hoursRecordedToday(), 2.0);
    relaunched->stop();

    // The next day's launch starts at zero.
    clock.clock->set(QDateTime(now().toLocalTime().date().addDays(1), QTime(8, 0)));
    EXPECT_DOUBLE_EQ(makeService()->hoursRecordedToday(), 0.0);
}

TEST_F(Privacy, AStoredManualPauseIsRestoredAtStart) {
    // Written before the service exists, as an earlier session would have left it.
    AppSettings::setValue(SettingsKeys::privacyManuallyPaused, true);
    auto service = makeService();
    test::MessageCapture log;
    service->start();
    EXPECT_EQ(service->pauseReason(), Reason::manual);
    EXPECT_TRUE(log.contains(QStringLiteral("Restored manual pause from previous session")));
    // A launch that comes up paused begins no recording stretch.
    EXPECT_FALSE(service->recordingStartedAt().has_value());
    service->stop();
}

// The cut-off is 300 seconds before now. Statements that start after it go, here those aged 299
// and 10. A segment can hold sound from after its creation, so it goes when it was created less
// than 300 seconds before the cut-off.
TEST_F(Privacy, DeletingTheLastFiveMinutesKeepsWhatCameBeforeTheCutOff) {
    openStore();
    addStatement(299);
    addStatement(300);  // exactly at the cut-off: kept
    addStatement(400);
    addStatement(10, QStringLiteral("Quorix/VoiceSnippets/a.wav"));
    const QString keptSegment = addSegment(600);    // created exactly 300 s before the cut-off
    const QString oldSegment = addSegment(900);
    // Created 299 seconds before the cut-off, one second inside the span that is deleted.
    const QString recentSegment = addSegment(599);
    // Covers the other source prefix and shows that a segment is deleted even when it has no
    // sidecar.
    const QString noSidecar = addSegment(30, QStringLiteral("systemAudio"), false);
    // Not a segment, so it has to survive.
    QFile(QDir(audio).filePath(QStringLiteral("notes.txt"))).open(QIODevice::WriteOnly);
    auto service = makeService();
    test::MessageCapture log;

    service->deleteLastMinutes(5);

    EXPECT_EQ(remainingTexts(), (QStringList{QStringLiteral("said 300"), QStringLiteral("said 400")}));
    EXPECT_EQ(deletedSnippets, QStringList{QStringLiteral("Quorix/VoiceSnippets/a.wav")});
    EXPECT_EQ(audioFiles().join(' ').toStdString(),
              QStringList({oldSegment + ".caf", oldSegment + ".json", keptSegment + ".caf", keptSegment + ".json",
                           QStringLiteral("notes.txt")})
                  .join(' ')
                  .toStdString());
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted 2 transcripts from last 5 minutes")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted 2 audio segments covering the last 5 minutes")));
    EXPECT_EQ(discardedAfter, now().addSecs(-300));
    EXPECT_EQ(stops, 1);
    // Deletion stops capture once and starts it again later from the event loop, so the restart
    // has to be waited for.
    test::waitUntil([&] { return starts == 1; });
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(service->errorMessage().has_value());
    Q_UNUSED(recentSegment);
    Q_UNUSED(noSidecar);
}

TEST_F(Privacy, DeletingWhilePausedLeavesCaptureAndThePauseAlone) {
    openStore();
    auto service = makeService();
    service->pause(Reason::manual);
    // The pause itself stopped capture once; cleared so that only the deletion is measured.
    stops = 0;
    test::MessageCapture log;
    service->deleteLastMinutes(5);
    test::settle();
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(service->pauseReason(), Reason::manual);
    EXPECT_TRUE(log.contains(QStringLiteral("Deleted 0 transcripts from last 5 minutes")));
    // The transcript line is logged even for a count of 0, while the audio line is left out when
    // no segment was deleted.
    EXPECT_FALSE(log.contains(QStringLiteral("audio segments")));
}

TEST_F(Privacy, DeletionFailuresAreReportedInTheErrorMessage) {
    // A snippet that cannot be deleted keeps its statement.
    openStore();
    // The ".." makes the snippet callback fail, so this row stays while the one aged 20 is
    // deleted.
    addStatement(10, QStringLiteral("Quorix/VoiceSnippets/../../escape.wav"));
    addStatement(20);
    auto service = makeService();
    service->deleteLastMinutes(1);
    EXPECT_EQ(remainingTexts(), QStringList{QStringLiteral("said 10")});
    EXPECT_EQ(service->errorMessage(), QStringLiteral("Failed to delete a voice snippet: invalid snippet path"));

    // A sidecar that cannot be removed (a folder with something in it stands where it should be).
    const QString base = addSegment(5, QStringLiteral("microphone"), false);
    // A file removal cannot delete a folder that is not empty. The row aged 10 is still in the
    // store and its snippet still fails, yet the message expected below is the one about audio.
    ASSERT_TRUE(QDir(audio).mkpath(base + QStringLiteral(".json/inside")));
    service->deleteLastMinutes(1);
    ASSERT_TRUE(service->errorMessage().has_value());
    EXPECT_TRUE(service->errorMessage()->startsWith(QStringLiteral("Failed to delete recent audio: "))) 
        << service->errorMessage()->toStdString();

    // The statement fetch fails (the table is gone from under the store).
    test::runSqlOnStoreFile(dir.filePath(QStringLiteral("Quorix.store")), "ALTER TABLE \"Transcript\" RENAME TO \"Moved\"");
    service->deleteLastMinutes(1);
    ASSERT_TRUE(service->errorMessage().has_value());
    EXPECT_TRUE(service->errorMessage()->startsWith(QStringLiteral("Failed to delete recent transcripts: ")))
        << service->errorMessage()->toStdString();
}

// With no context to delete from, the service returns before touching anything: capture runs on,
// and both the .caf and the .json stay although they are only 5 seconds old.
TEST_F(Privacy, DeletingWithoutAStoreDoesNothing) {
    addSegment(5);
    auto service = makeService();
    service->deleteLastMinutes(5);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(audioFiles().size(), 2);
}

}  // namespace
}  // namespace quorix
