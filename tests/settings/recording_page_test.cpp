// The Recording page on the real privacy service, meeting detection, launch at login over a
// private autostart folder, the sound-settings starter and a private sound server, drawn offscreen.
#include "settings/recording_page.h"

#include "meetings/meeting_bindings.h"
#include "meetings/meeting_detection_service.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "oversight/oversight_test_support.h"
#include "platform/audio/pulse_input_system.h"
#include "platform/login_item/xdg_autostart_login_item.h"
#include "settings/permission_row.h"
#include "settings/settings_switch.h"
#include "settings_page_fixture.h"
#include "shell/launch_at_login_service.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/qx_status_dot.h"
#include "support/components.h"
#include "support/private_sound_server.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// Checks how hours are named in different locales, then runs the Recording page over real privacy,
// meeting and login services. Tests act from either side, by clicking the page or by changing a
// service, and check that the other side follows. The clock is held at 14:30 so that work hours
// give the same answer at any time of day. The default locale and the meeting bindings belong to
// the whole process, so the fixture sets them up before each test and puts them back afterwards.
TEST(HourLabel, NamesEachHourOnTheLocalesClock) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale britain(QLocale::English, QLocale::UnitedKingdom);
    const QLocale germany(QLocale::German, QLocale::Germany);
    struct Case {
        QLocale locale;
        int hour;
        QString label;
    };
    // Midnight and noon are the edges of the 12-hour clock: 0 and 12 both read 12:00 and differ
    // only in the half of the day, while 13 becomes 1:00. The 24-hour locales keep the number and
    // pad it, so 9 reads 09:00.
    const QList<Case> cases{
        {us, 0, "12:00 a.m."},     {us, 1, "1:00 a.m."},  {us, 11, "11:00 a.m."},    {us, 12, "12:00 p.m."},
        {us, 13, "1:00 p.m."},     {us, 23, "11:00 p.m."}, {britain, 0, "00:00"},     {britain, 9, "09:00"},
        {britain, 13, "13:00"},    {germany, 23, "23:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hourLabel(c.hour, c.locale), c.label) << c.locale.name().toStdString() << ' ' << c.hour;
    }

    // Without a locale named, the application's default locale decides.
    const QLocale before;
    // The same hour is asked for under two defaults, which shows that the default is looked up on
    // each call and not remembered from the first.
    for (const auto& [locale, label] : {std::pair{britain, QString("18:00")}, std::pair{us, QString("6:00 p.m.")}}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(hourLabel(18), label) << locale.name().toStdString();
    }
    // The default locale is shared by the whole process, so leaving it changed would alter labels
    // in later tests.
    QLocale::setDefault(before);
}

// Adds meeting detection and launch at login to the shared settings fixture. All files it needs
// lie in the temporary folder, so the user's own autostart folder is not touched.
class RecordingPageTest : public SettingsPageFixture {
protected:
    void SetUp() override {
        SettingsPageFixture::SetUp();
        // Fixes the clock style, so that expected labels such as "8:00 a.m." do not depend on the
        // machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The login item needs a program to name in its entry. A one-line script, made executable
        // for its owner, serves for that and is never run by these tests.
        program = dir.filePath(QStringLiteral("quorix"));
        QFile stand(program);
        ASSERT_TRUE(stand.open(QIODevice::WriteOnly));
        stand.write("#!/bin/sh\n");
        stand.close();
        stand.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        loginItem = std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), program,
                                                            dir.filePath(QStringLiteral("autostart")));
        launchAtLogin = std::make_unique<LaunchAtLoginService>(loginItem, false);
        // Meetings started from the page are created through these shared bindings, which need the
        // base fixture's container to exist already.
        MeetingBindings::shared().modelContext = container->mainContext();
    }
    // Undoes the setup in reverse: the bindings let go of the model context before the base
    // fixture takes its container down.
    void TearDown() override {
        MeetingBindings::shared().reset();
        QLocale::setDefault(localeBefore);
        SettingsPageFixture::TearDown();
    }

    // A default-made QLocale copies the current default. Members are initialised before SetUp
    // runs, so this holds the locale from before the change.
    const QLocale localeBefore;
    // Makes and shows a page, then waits for its first microphone reading, so that tests never see
    // a half-filled row. With no input given the reading still finishes, and the microphone counts
    // as not granted.
    std::unique_ptr<RecordingPage> page(std::shared_ptr<AudioInputSystem> input = nullptr) {
        auto made = std::make_unique<RecordingPage>(
            RecordingPage::Services{&sources, &meetings, launchAtLogin.get(), calendars.get(), std::move(input)});
        made->resize(720, 1200);
        // The spy is connected before `show()`, since showing starts the reading and its signal
        // could otherwise be missed.
        QSignalSpy read(made.get(), &RecordingPage::microphoneRead);
        made->show();
        EXPECT_TRUE(waitUntil([&] { return read.count() > 0; }, 10000)) << "the microphone is read when shown";
        return made;
    }
    static QString pickerLabel(QComboBox* picker) { return picker->currentText(); }
    // Looks the entry up by the hour stored with it and not by its label, so it works in any
    // locale.
    static void pick(QComboBox* picker, int hour) { picker->setCurrentIndex(picker->findData(hour)); }

    ManualClockScope clock{QTime(14, 30)};
    MeetingDetectionService meetings;
    QString program;
    // Shared with the service, so a test can ask for the entry's path or write an entry without
    // going through the page.
    std::shared_ptr<XdgAutostartLoginItem> loginItem;
    std::unique_ptr<LaunchAtLoginService> launchAtLogin;
};

TEST_F(RecordingPageTest, TheStatusAndHeaderButtonFollowPauseBeforeCapture) {
    auto shown = page();
    struct Case {
        const char* name;
        bool paused;
        bool recording;
        QString status;
        QxColor dot;
        QString button;
    };
    // The third row matters most: a pause outranks capture, so the page reads "Paused" even while
    // capture still reports recording. The button depends on the pause alone, which is why
    // "Stopped" still offers "Pause".
    const QList<Case> cases{
        {"stopped", false, false, "Stopped", QxColor::textTertiary, "Pause"},
        {"recording", false, true, "Recording", QxColor::recording, "Pause"},
        {"paused while capture still says recording", true, true, "Paused", QxColor::warning, "Resume"},
        {"paused", true, false, "Paused", QxColor::warning, "Resume"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.paused) {
            privacy.pause(PrivacyService::PauseReason::manual);
        } else {
            privacy.resume(PrivacyService::PauseReason::manual);
        }
        // Set after the pause or resume, because those stop and start capture and could change the
        // recording state that the row asks for.
        sources.setRecording(testCase.recording);
        EXPECT_EQ(shown->statusText(), testCase.status);
        EXPECT_EQ(shown->statusDot()->colorToken(), testCase.dot);
        EXPECT_EQ(shown->pauseButton()->text(), testCase.button);
    }
}

TEST_F(RecordingPageTest, PauseAndResumeStopAndStartCaptureByHand) {
    sources.setRecording(false);
    auto shown = page();
    EXPECT_EQ(shown->pauseButton()->text(), QStringLiteral("Pause")) << "stopped still offers a pause";
    QTest::mouseClick(shown->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(privacy.isPaused());
    EXPECT_EQ(privacy.pauseReason(), PrivacyService::PauseReason::manual);
    // A pause asks capture to stop at once, even though it was not running here.
    EXPECT_EQ(captureStops, 1);
    // A manual pause is also written to the settings, so it does not live only in this service
    // object.
    EXPECT_TRUE(PrivacyService::storedManualPause());
    EXPECT_EQ(shown->pauseButton()->text(), QStringLiteral("Resume"));

    QTest::mouseClick(shown->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(privacy.isPaused());
    // Unlike the stop, the start may come a little after the click, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return captureStarts == 1; }));
    EXPECT_EQ(shown->statusText(), QStringLiteral("Recording"));
}

// Work hours written by the page are what the privacy service's next check applies.
TEST_F(RecordingPageTest, WorkHoursPauseCaptureOutsideTheChosenHours) {
    sources.setRecording(true);
    auto shown = page();
    EXPECT_FALSE(shown->workHoursToggle()->isChecked());
    EXPECT_FALSE(shown->hoursRow()->isVisible());

    // Turning work hours on shows the row with its starting values, 8 and 18. Each picker has one
    // entry for each hour of the day.
    shown->workHoursToggle()->click();
    EXPECT_TRUE(shown->hoursRow()->isVisible());
    EXPECT_EQ(pickerLabel(shown->startPicker()), QStringLiteral("8:00 a.m."));
    EXPECT_EQ(pickerLabel(shown->endPicker()), QStringLiteral("6:00 p.m."));
    EXPECT_EQ(shown->startPicker()->count(), 24);

    // The check is called by hand, so the test does not depend on when the service would run it.
    privacy.checkWorkHours();
    EXPECT_FALSE(privacy.isPaused()) << "14:30 lies within 8 to 18";

    // With 9 to 12 chosen, 14:30 falls after the end, so the next check has to pause. Picking only
    // stores the hours; the pause comes from the check.
    pick(shown->startPicker(), 9);
    pick(shown->endPicker(), 12);
    EXPECT_EQ(AppSettings::value(SettingsKeys::workHoursStart), 9);
    EXPECT_EQ(AppSettings::value(SettingsKeys::workHoursEnd), 12);
    privacy.checkWorkHours();
    EXPECT_TRUE(privacy.isPaused());
    EXPECT_EQ(privacy.pauseReason(), PrivacyService::PauseReason::workHours);
    EXPECT_EQ(shown->statusText(), QStringLiteral("Paused"));
    EXPECT_EQ(shown->pauseButton()->text(), QStringLiteral("Resume"));

    // Resume by hand holds until the next manual pause.
    QTest::mouseClick(shown->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(privacy.isPaused());
    // The clock still reads 14:30, outside 9 to 12, so this check would pause again if the service
    // did not remember the resume by hand.
    privacy.checkWorkHours();
    EXPECT_FALSE(privacy.isPaused());

    // Any pair can be chosen; a start after the end makes the check do nothing.
    pick(shown->startPicker(), 22);
    pick(shown->endPicker(), 6);
    // Both hours are stored just as picked, without being swapped or limited, although the start
    // now lies after the end.
    EXPECT_EQ(AppSettings::value(SettingsKeys::workHoursStart), 22);
    EXPECT_EQ(AppSettings::value(SettingsKeys::workHoursEnd), 6);

    shown->workHoursToggle()->click();
    EXPECT_FALSE(shown->hoursRow()->isVisible());
    EXPECT_EQ(AppSettings::value(SettingsKeys::workHoursEnabled), false);
    // A new page fills its pickers from the settings, so these labels prove that 22 and 6 were
    // kept and not merely left in the old widgets.
    auto again = page();
    EXPECT_EQ(pickerLabel(again->startPicker()), QStringLiteral("10:00 p.m.")) << "hidden hours are kept";
    EXPECT_EQ(pickerLabel(again->endPicker()), QStringLiteral("6:00 a.m."));
}

TEST_F(RecordingPageTest, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
    auto shown = page();
    EXPECT_FALSE(shown->openAtLoginSwitch()->isChecked());
    EXPECT_FALSE(shown->approvalNote()->isVisible());

    // The switch writes the entry before the click returns, so the file can be checked without
    // waiting. Turning it off deletes the file instead of marking it as disabled.
    QTest::mouseClick(shown->openAtLoginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(loginItem->entryPath()));
    EXPECT_TRUE(shown->openAtLoginSwitch()->isChecked());

    QTest::mouseClick(shown->openAtLoginSwitch(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(loginItem->entryPath()));
    EXPECT_FALSE(shown->openAtLoginSwitch()->isChecked());

    // The status is read again each time the page is shown: an entry written elsewhere shows.
    ASSERT_TRUE(loginItem->registerItem().has_value());
    // Hiding and showing makes the page read the status again; until then it would not know about
    // an entry written behind its back.
    shown->hide();
    shown->show();
    EXPECT_TRUE(shown->openAtLoginSwitch()->isChecked());
}

TEST_F(RecordingPageTest, AConversationStartsAndEndsByHandEvenWhilePaused) {
    auto shown = page();
    EXPECT_EQ(shown->conversationButton()->text(), QStringLiteral("Start conversation"));
    QTest::mouseClick(shown->conversationButton(), Qt::LeftButton);
    // An ASSERT, because the lines below use the current meeting, which exists only while one is
    // running.
    ASSERT_TRUE(meetings.isInMeeting());
    EXPECT_TRUE(meetings.startedManually());
    EXPECT_EQ(meetings.currentMeeting()->title(), QStringLiteral("Conversation"));
    EXPECT_EQ(shown->conversationButton()->text(), QStringLiteral("End conversation"));
    // Kept so that the meeting can still be examined once it has ended and is no longer the
    // current one.
    const auto meeting = meetings.currentMeeting();

    QTest::mouseClick(shown->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(privacy.isPaused());
    // If the pause had ended the conversation, this click would have started a new one and the
    // next check would fail. So a pause leaves it running, and it can still be ended by hand.
    QTest::mouseClick(shown->conversationButton(), Qt::LeftButton);
    EXPECT_FALSE(meetings.isInMeeting());
    EXPECT_EQ(shown->conversationButton()->text(), QStringLiteral("Start conversation"));
    EXPECT_TRUE(meeting->endTime().has_value()) << "a short meeting started by hand is kept";
}

// Grant starts the desktop's sound settings; without any, the row says where to allow it.
TEST_F(RecordingPageTest, GrantOpensSoundSettingsOrSaysHowToAllowIt) {
    // Set before the page is made, so the row starts out as not granted and offers its button.
    sources.setSystemAudioError(true);
    auto shown = page();
    PermissionRow* systemAudio = shown->systemAudioRow();
    EXPECT_FALSE(systemAudio->isGranted());
    EXPECT_EQ(systemAudio->stateText(), QStringLiteral("Needs permission"));
    EXPECT_TRUE(systemAudio->grantButton()->isVisible());
    {
        // The stubs decide which sound settings Grant can find, and they last until the end of the
        // block. The first block provides one program and the second none, which brings out the
        // two outcomes on the same row.
        StubPrograms stubs;
        stubs.add(QStringLiteral("pavucontrol"));
        QTest::mouseClick(systemAudio->grantButton(), Qt::LeftButton);
        // The settings start as a separate process, so its launch is waited for, while the hint
        // must stay hidden.
        EXPECT_TRUE(waitUntil([&] { return !stubs.starts(QStringLiteral("pavucontrol")).isEmpty(); }, 10000));
        EXPECT_FALSE(systemAudio->hintLabel()->isVisible());
    }
    {
        StubPrograms none;
        QTest::mouseClick(systemAudio->grantButton(), Qt::LeftButton);
        EXPECT_TRUE(systemAudio->hintLabel()->isVisible());
        EXPECT_TRUE(systemAudio->hintLabel()->text().contains(QStringLiteral("Sound settings")));
        // No input system was given to this page, so the microphone row is not granted either and
        // falls back to the same kind of hint.
        QTest::mouseClick(shown->microphoneRow()->grantButton(), Qt::LeftButton);
        EXPECT_TRUE(shown->microphoneRow()->hintLabel()->isVisible());
    }
    EXPECT_FALSE(shown->calendarRow()->isGranted()) << "no calendar account";
    // The row follows this change while the page is open, unlike the microphone row, which is read
    // on showing.
    sources.setSystemAudioError(false);
    EXPECT_TRUE(systemAudio->isGranted());
    EXPECT_EQ(systemAudio->stateText(), QStringLiteral("On"));
    EXPECT_FALSE(systemAudio->grantButton()->isVisible());
}

// The microphone row asks the sound server when the page is shown, and only then.
TEST_F(RecordingPageTest, TheMicrophoneRowShowsWhetherTheSoundServerHasAMicrophone) {
    QUORIX_REQUIRE_COMPONENT("QUORIX_TEST_PULSE");
    // The server starts with only a null output. PulseAudio gives each output a monitor source, so
    // a source exists, but it merely repeats what is played.
    PrivateSoundServer server({QStringLiteral("module-null-sink sink_name=private_out")});
    ASSERT_TRUE(server.start());
    auto input = std::make_shared<PulseInputSystem>();
    auto shown = page(input);
    EXPECT_FALSE(shown->microphoneRow()->isGranted()) << "the monitor of an output is no microphone";

    // A sine source is an input in its own right and not a monitor, so it can serve as the
    // microphone. The next command makes it the default source.
    server.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                  QStringLiteral("source_name=private_mic")});
    server.pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
    EXPECT_FALSE(shown->microphoneRow()->isGranted()) << "unchanged until the page is shown again";

    // A new spy, because the page has already reported one reading and the wait below must see the
    // second. It is connected before the page is shown again.
    QSignalSpy read(shown.get(), &RecordingPage::microphoneRead);
    shown->hide();
    shown->show();
    ASSERT_TRUE(waitUntil([&] { return read.count() > 0; }, 10000));
    EXPECT_TRUE(shown->microphoneRow()->isGranted());
    EXPECT_EQ(shown->microphoneRow()->stateText(), QStringLiteral("On"));
}

}  // namespace
}  // namespace quorix::test
