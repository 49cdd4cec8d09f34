/*
 * Runs the launch-at-login service against a real autostart entry in a temporary folder and
 * compares what the service answers with the file on disk, the log and the error reports. A stored
 * flag records that automatic enrolment has been dealt with, and with it set a new service leaves
 * the entry alone. The flag lives in the application's settings and not in the temporary folder,
 * so the fixture removes it before and after each test. Items pointed at a folder that refuses
 * files drive the failure paths.
 */
#include "shell_test_support.h"

#include "core/app_settings.h"
#include "platform/login_item/xdg_autostart_login_item.h"
#include "shell/launch_at_login_service.h"
#include "support/error_report_capture.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// The real autostart entry in a private folder, for our own stand-in executable.
class LaunchAtLogin : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings::remove(SettingsKeys::launchAtLoginDidAutoEnroll);
        program = dir.filePath(QStringLiteral("quorix"));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        // The autostart folder is named here but not created; registering the item has to make it.
        item = makeItem(dir.filePath(QStringLiteral("autostart")));
    }
    void TearDown() override { AppSettings::remove(SettingsKeys::launchAtLoginDidAutoEnroll); }

    std::shared_ptr<XdgAutostartLoginItem> makeItem(const QString& folder) {
        return std::make_shared<XdgAutostartLoginItem>(QStringLiteral("com.quorix.app"), program, folder);
    }
    // An absent flag and a stored false both read as false here. A test that must tell them apart
    // asks AppSettings itself.
    bool enrolled() const { return AppSettings::value(SettingsKeys::launchAtLoginDidAutoEnroll).value_or(false); }

    // gtest makes a new fixture for each test, so each starts with an empty folder, which is
    // removed with the fixture.
    QTemporaryDir dir;
    QString program;
    std::shared_ptr<XdgAutostartLoginItem> item;
};

TEST_F(LaunchAtLogin, FirstCreationEnrolsOnceAndNeverAgain) {
    {
        MessageCapture log;
        // The second argument allows automatic enrolment.
        LaunchAtLoginService service(item, true);
        EXPECT_TRUE(service.isEnabled());
        EXPECT_FALSE(service.requiresApproval());
        EXPECT_TRUE(QFile::exists(item->entryPath()));
        EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login: auto-enrolled on first run")));
        EXPECT_TRUE(enrolled());
        // setEnabled returns the state that results, not whether the call succeeded, so false
        // means the entry is now off.
        EXPECT_FALSE(service.setEnabled(false));
    }
    // The user switched it off: a later creation leaves it off.
    MessageCapture log;
    // The entry is missing, just as on a first run; the flag left by the first service is what
    // tells the two apart.
    LaunchAtLoginService again(item, true);
    EXPECT_FALSE(again.isEnabled());
    EXPECT_FALSE(QFile::exists(item->entryPath()));
    EXPECT_FALSE(log.contains(QStringLiteral("auto-enrolled")));
}

TEST_F(LaunchAtLogin, AnEntryMadeByOtherMeansIsKeptAndCountsAsEnrolled) {
    ASSERT_TRUE(item->registerItem().has_value());
    MessageCapture log;
    LaunchAtLoginService service(item, true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_FALSE(log.contains(QStringLiteral("auto-enrolled")));
    // The flag is set although the service wrote nothing, so switching the entry off later will
    // last.
    EXPECT_TRUE(enrolled());
}

TEST_F(LaunchAtLogin, UnderATestHarnessOrFromABuildTreeNothingIsEnrolled) {
    LaunchAtLoginService service(item, false);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(QFile::exists(item->entryPath()));
    // The flag must be absent, not merely false: this start has not used up the first run.
    EXPECT_FALSE(AppSettings::value(SettingsKeys::launchAtLoginDidAutoEnroll).has_value());

    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("build/src/app"))));
    // An empty CMakeCache.txt is enough to mark the tree, and it is found two folders above the
    // executable's own. The second check has the cache in a folder beside the program, not above
    // it, and that does not count.
    QFile(dir.filePath(QStringLiteral("build/CMakeCache.txt"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(LaunchAtLoginService::isInBuildTree(dir.filePath(QStringLiteral("build/src/app/quorix"))));
    EXPECT_FALSE(LaunchAtLoginService::isInBuildTree(program));
}

// /proc refuses new files even to the superuser: a folder nobody may write to.
TEST_F(LaunchAtLogin, AFailedAutoEnrolmentIsLoggedOnlyAndNotTriedAgain) {
    ErrorReportCapture reports;
    MessageCapture log;
    LaunchAtLoginService service(makeItem(QStringLiteral("/proc/self")), true);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login auto-enroll failed: Could not write the autostart entry")));
    EXPECT_TRUE(reports.reports.empty());
    // The flag is set despite the failure, which is what prevents another try at the next start.
    // Nobody asked for this enrolment, so the failure goes to the log and not to the error
    // reports.
    EXPECT_TRUE(enrolled());
}

TEST_F(LaunchAtLogin, TogglesReturnTheRealStateAndFailuresAreReported) {
    // With the flag already set, creating the service enrols nothing and the test starts from off.
    AppSettings::setValue(SettingsKeys::launchAtLoginDidAutoEnroll, true);
    LaunchAtLoginService service(item, true);
    QSignalSpy changed(&service, &LaunchAtLoginService::isEnabledChanged);
    {
        MessageCapture log;
        EXPECT_FALSE(service.setEnabled(false)) << "unregistering an absent entry succeeds";
        EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login: unregistered")));
        EXPECT_TRUE(service.setEnabled(true));
        EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login: registered")));
        // Off to off emits nothing and off to on emits once, so the two calls give one signal.
        EXPECT_EQ(changed.count(), 1);
    }
    {
        MessageCapture log;
        EXPECT_TRUE(service.setEnabled(true)) << "already enabled: nothing to do";
        EXPECT_FALSE(log.contains(QStringLiteral("Launch-at-login")));
    }

    ErrorReportCapture reports;
    MessageCapture log;
    LaunchAtLoginService readOnly(makeItem(QStringLiteral("/proc/self")), true);
    EXPECT_FALSE(readOnly.setEnabled(true));
    EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login toggle failed: Could not write the autostart entry")));
    // A toggle is a request from the user, so its failure is reported as well as logged.
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_TRUE(reports.reports[0].description.startsWith(QStringLiteral("Could not write the autostart entry")));
    EXPECT_TRUE(reports.hasBreadcrumbIn(QStringLiteral("launch-at-login")));

    // An entry that cannot be removed: the switch falls back to what is on disk.
    ASSERT_TRUE(QFile::remove(item->entryPath()));
    // Puts a folder with something in it where the entry was. Removing a file fails on that, even
    // for the superuser.
    ASSERT_TRUE(QDir().mkpath(item->entryPath() + QStringLiteral("/inside")));
    // False is the state found on disk, where a folder is not an entry, and no sign of success;
    // the log line and the second report carry the failure.
    EXPECT_FALSE(service.setEnabled(false));
    EXPECT_TRUE(log.contains(QStringLiteral("Launch-at-login toggle failed: Could not remove the autostart entry")));
    EXPECT_EQ(reports.reports.size(), 2u);
}

}  // namespace
}  // namespace quorix::test
