/*
 * These tests drive the app lock at three levels: the service that holds the locked state and the
 * last message, the gate that covers a widget, and the main window with its lock screen. Most of
 * them use a fake authenticator that is handed its answers beforehand and records the reason of
 * each prompt; the last two run the PAM authenticator against a private stack. A service starts
 * locked, and an unlock attempt sends the authenticator's result into the locked state, the
 * message and the log. Whether anything is covered also depends on a stored setting, which the
 * fixture clears around each test.
 */
#include "shell_test_support.h"

#include "core/app_settings.h"
#include "platform/devauth/fake_device_owner_authenticator.h"
#include "platform/devauth/pam_device_owner_authenticator.h"
#include "shell/app_lock_gate.h"
#include "shell/app_lock_screen.h"
#include "shell/app_lock_service.h"
#include "shell/main_app_view.h"
#include "shell/main_window_state.h"
#include "shell/page_registry.h"
#include "shell/password_dialog.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "support/message_capture.h"
#include "support/private_pam_stack.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using Kind = DeviceAuthResult::Kind;

// GoogleTest builds a new fixture object for each test, so the fake starts without answers or
// recorded reasons. Within one test it is shared by the services built on it, and its list of
// reasons keeps growing across them.
class AppLock : public ::testing::Test {
protected:
    // The key is removed rather than set to false, because an absent setting is a starting state
    // of its own in the switch cases below.
    void SetUp() override { AppSettings::remove(SettingsKeys::appLockEnabled); }
    void TearDown() override { AppSettings::remove(SettingsKeys::appLockEnabled); }

    // Runs the attempt to its end in a local event loop, so queued events are still delivered
    // while the test waits. Tests that must look at an attempt midway call unlock() themselves.
    bool unlockNow(AppLockService& service) {
        auto attempt = service.unlock();
        return QCoro::waitFor(attempt);
    }

    std::shared_ptr<FakeDeviceOwnerAuthenticator> fake = std::make_shared<FakeDeviceOwnerAuthenticator>();
};

// One authenticator result and what must follow from it. An empty message optional means that no
// error is shown, which differs from an empty text.
struct OutcomeCase {
    const char* name;
    DeviceAuthResult result;
    bool returned;
    bool lockedAfter;
    std::optional<QString> message;
    QString logLine;
};

// The shown message and the log may differ: a failed result shows the fixed "Authentication
// failed" while its detail goes to the log. For otherError the detail itself is shown. Unavailable
// is the odd one: unlock() returns true and the lock opens, yet a message stays, with a standard
// sentence when no reason came along.
TEST_F(AppLock, EachOutcomeSetsTheLockAndTheMessage) {
    const QList<OutcomeCase> cases{
        {"success", DeviceAuthResult::ok(), true, false, std::nullopt, "App unlocked via biometrics/password"},
        {"wrong password", {Kind::failed, "Authentication failure"}, false, true, "Authentication failed",
         "App lock auth failed: Authentication failure"},
        {"cancelled", {Kind::cancelled, {}}, false, true, "Cancelled", "App lock auth failed: Cancelled"},
        {"locked out", {Kind::lockedOut, "Have exhausted maximum number of retries for service"}, false, true,
         QStringLiteral("Too many failed attempts \u2014 try your login password again later"),
         "App lock auth failed: Have exhausted maximum number of retries for service"},
        {"another refusal", {Kind::otherError, "Insufficient credentials to access authentication data"}, false, true,
         "Insufficient credentials to access authentication data",
         "App lock auth failed: Insufficient credentials to access authentication data"},
        {"cannot check", {Kind::unavailable, "This user has no account entry"}, true, false,
         "This user has no account entry", "App lock unavailable: This user has no account entry"},
        {"cannot check, no reason", {Kind::unavailable, {}}, true, false,
         "Authentication is not available on this computer.",
         "App lock unavailable: Authentication is not available on this computer."},
    };
    for (const OutcomeCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new service per case starts locked and without a message, so no case inherits the
        // outcome of the one before.
        AppLockService service(fake);
        EXPECT_TRUE(service.isLocked());
        fake->results = {testCase.result};
        // The capture must exist before the attempt starts, or the line logged during it would be
        // missed.
        MessageCapture log;
        EXPECT_EQ(unlockNow(service), testCase.returned);
        EXPECT_EQ(service.isLocked(), testCase.lockedAfter);
        EXPECT_EQ(service.errorMessage(), testCase.message);
        EXPECT_TRUE(log.contains(testCase.logLine)) << log.lines().join('\n').toStdString();
    }
    EXPECT_EQ(fake->reasons.last(), "Unlock Quorix to access your meeting transcripts and voice library.");
}

TEST_F(AppLock, ASuccessAfterAFailureUnlocksBeforeItClearsTheMessage) {
    AppLockService service(fake);
    fake->results = {{Kind::failed, "Authentication failure"}, DeviceAuthResult::ok()};
    EXPECT_FALSE(unlockNow(service));
    // Connected only after the failed attempt, so the list holds the signals of the successful one
    // alone.
    QStringList order;
    QObject::connect(&service, &AppLockService::isLockedChanged, [&] { order << "isLocked"; });
    QObject::connect(&service, &AppLockService::errorMessageChanged, [&] { order << "errorMessage"; });
    EXPECT_TRUE(unlockNow(service));
    EXPECT_EQ(order, (QStringList{"isLocked", "errorMessage"}));
    EXPECT_EQ(service.errorMessage(), std::nullopt);
    // Nothing locks again.
    fake->results = {{Kind::failed, "Authentication failure"}};
    // The return value tells how this attempt went, not whether the app is open: here it is false
    // while the service stays unlocked.
    EXPECT_FALSE(unlockNow(service));
    EXPECT_FALSE(service.isLocked());
}

TEST_F(AppLock, AnAttemptWhileOneRunsSharesItsAnswerInsteadOfPromptingAgain) {
    AppLockService service(fake);
    fake->holdAnswers = true;
    auto first = service.unlock();
    auto second = service.unlock();
    // Checked without running the event loop in between, so the first prompt has to be requested
    // inside unlock() itself, and the second call must add none.
    EXPECT_EQ(fake->reasons.size(), 1);
    fake->release();
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_TRUE(QCoro::waitFor(second));
    EXPECT_EQ(fake->reasons.size(), 1);
    EXPECT_FALSE(service.isLocked());
}

// An empty stored value means the setting was never written. The returned value is the state the
// switch ends up in, not whether the change worked: switching off from true with a cancelled
// prompt returns true and leaves true stored.
struct SwitchCase {
    const char* name;
    std::optional<bool> stored;
    bool wanted;
    DeviceAuthResult result;
    bool returned;
    std::optional<bool> storedAfter;
};

// An unavailable authenticator lets the change through as well: the last case ends with true
// returned and stored.
TEST_F(AppLock, TheSwitchChangesOnlyAfterASuccessfulAuthentication) {
    const QList<SwitchCase> cases{
        {"on, authenticated", std::nullopt, true, DeviceAuthResult::ok(), true, true},
        {"off, authenticated", true, false, DeviceAuthResult::ok(), false, false},
        {"off, cancelled", true, false, {Kind::cancelled, {}}, true, true},
        {"on, wrong password", std::nullopt, true, {Kind::failed, "Authentication failure"}, false, std::nullopt},
        {"on, cannot check", std::nullopt, true, {Kind::unavailable, {}}, true, true},
    };
    for (const SwitchCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        AppSettings::remove(SettingsKeys::appLockEnabled);
        if (testCase.stored) AppSettings::setValue(SettingsKeys::appLockEnabled, *testCase.stored);
        AppLockService service(fake);
        fake->results = {testCase.result};
        auto switching = service.setEnabled(testCase.wanted);
        EXPECT_EQ(QCoro::waitFor(switching), testCase.returned);
        EXPECT_EQ(AppSettings::value(SettingsKeys::appLockEnabled), testCase.storedAfter);
    }
}

// A window's content behind the gate: covered exactly while the lock is on and holds.
class LockedWindow : public AppLock {
protected:
    // The tests show only the gate, so the visibility of this widget reflects what the gate does
    // with it.
    QWidget* content = new QWidget();
};

TEST_F(LockedWindow, TheGateCoversTheContentUntilUnlockedAndRetriesOnUnlockAndReturn) {
    AppSettings::setValue(SettingsKeys::appLockEnabled, true);
    AppLockService service(fake);
    // Used up in order: the prompt on showing, the click on the button, then the Return key.
    fake->results = {{Kind::cancelled, {}}, {Kind::failed, "Authentication failure"}, DeviceAuthResult::ok()};
    AppLockGate gate(&service, content);
    gate.resize(700, 520);
    gate.show();
    ASSERT_TRUE(gate.isShowingLockScreen());
    EXPECT_FALSE(content->isVisible());
    auto* screen = gate.findChild<AppLockScreen*>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return fake->reasons.size() == 1; })) << "showing the screen prompts at once";
    ASSERT_TRUE(waitUntil([&] { return screen->errorLine()->isVisible(); }));
    EXPECT_EQ(screen->errorLine()->text(), "Cancelled");

    QTest::mouseClick(screen->unlockButton(), Qt::LeftButton);
    // The error line is already visible with "Cancelled", so waiting for visibility would pass at
    // once; only the new text proves that the second attempt has ended.
    ASSERT_TRUE(waitUntil([&] { return screen->errorLine()->text() == "Authentication failed"; }));
    EXPECT_TRUE(gate.isShowingLockScreen());

    // Becomes null when the screen is destroyed, which the plain pointer would not show.
    QPointer<AppLockScreen> shown(screen);
    // Qt matches shortcuts only in the active window, so the gate is activated, and that is
    // confirmed, before the key is sent.
    QApplication::setActiveWindow(&gate);
    ASSERT_TRUE(waitUntil([&] { return gate.isActiveWindow(); }));
    QTest::keyClick(screen, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !gate.isShowingLockScreen(); }));
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(waitUntil([&] { return shown == nullptr; })) << "the lock screen is retired";
    EXPECT_EQ(fake->reasons.size(), 3);
}

// Covering needs both the setting and the locked state. The fixture has removed the setting, so
// the locked service alone neither hides the content nor prompts.
TEST_F(LockedWindow, WithTheLockOffNothingIsCoveredAlthoughLocked) {
    AppLockService service(fake);
    AppLockGate gate(&service, content);
    gate.show();
    EXPECT_TRUE(service.isLocked());
    EXPECT_FALSE(gate.isShowingLockScreen());
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(fake->reasons.isEmpty());
}

// With a password typed, PAM answers that say nothing about the password (a directory out of
// reach, a stack that does not know the user, a stack that cannot be read) keep the lock.
TEST_F(AppLock, OnlyPamSuccessUnlocksOnceAPasswordWasTyped) {
    PrivatePamStack stack;
    struct Case {
        const char* name;
        QString service;
        QString message;
    };
    // withCode() gives the service name to run, which works only together with the stack's folder
    // in the options. The last name is not obtained from the stack.
    const QList<Case> cases{
        {"authentication information unavailable", stack.withCode(QStringLiteral("authinfo_unavail")),
         QStringLiteral("Authentication service cannot retrieve authentication info")},
        {"user unknown", stack.withCode(QStringLiteral("user_unknown")),
         QStringLiteral("User not known to the underlying authentication module")},
        {"no stack to start", QStringLiteral("quorix-missing"), QStringLiteral("PAM could not start: Critical error - immediate abort")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PamDeviceOwnerAuthenticator::Options options;
        options.configFolder = stack.folder();
        options.service = c.service;
        // The prompt always answers with the same password. The lambda captures nothing, so its
        // coroutine does not depend on the closure staying alive.
        AppLockService service(std::make_shared<PamDeviceOwnerAuthenticator>(
            [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("correct horse"); }, options));
        // An unavailable result would return true and unlock, as the outcome table shows, so these
        // PAM errors must arrive as another kind, with their own text as the message.
        EXPECT_FALSE(unlockNow(service));
        EXPECT_TRUE(service.isLocked());
        EXPECT_EQ(service.errorMessage(), c.message);
    }
}

// The main window with the lock screen the application registers, and a real PAM stack behind
// the real password dialog: a wrong password keeps it covered, the right one opens it.
TEST_F(AppLock, TheMainWindowOpensWithTheRightPasswordFromThePrompt) {
    PrivatePamStack stack;
    PamDeviceOwnerAuthenticator::Options options;
    options.configFolder = stack.folder();
    AppLockService service(std::make_shared<PamDeviceOwnerAuthenticator>(&askForPassword, options));
    AppSettings::setValue(SettingsKeys::appLockEnabled, true);
    MainWindowState state;
    // The signal reports only later changes, so the initial state has to be copied by hand.
    state.setLocked(service.isLocked());
    QObject::connect(&service, &AppLockService::isLockedChanged, &state, [&] { state.setLocked(service.isLocked()); });
    PageRegistry registry;
    // Registered before the view is built, since the view has to show the lock screen as soon as
    // it appears.
    registry.registerLockScreen([&] { return new AppLockScreen(&service); });
    MainAppView view(&state, &registry);
    view.show();
    ASSERT_TRUE(view.isShowingLockScreen());

    // Waits for the prompt, which opens while the event loop runs, then types into it and submits
    // with Return. If no dialog turns up, the expectation fails and the early return avoids a null
    // pointer.
    const auto answer = [](const QString& password) {
        PasswordDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<PasswordDialog*>(widget); found && found->isVisible()) dialog = found;
            }
            return dialog != nullptr;
        }, 10000));
        if (dialog == nullptr) return;
        EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
        // The window manager gives the prompt the focus; the offscreen platform needs telling.
        QApplication::setActiveWindow(dialog);
        EXPECT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
        QTest::keyClicks(dialog->passwordField(), password);
        QTest::keyClick(dialog->passwordField(), Qt::Key_Return);
    };
    answer(QStringLiteral("wrong"));
    // The window is covered all along, so the arrival of a message is what marks the end of the
    // first attempt.
    ASSERT_TRUE(waitUntil([&] { return service.errorMessage().has_value(); }, 10000));
    EXPECT_EQ(service.errorMessage(), "Authentication failed");
    EXPECT_TRUE(view.isShowingLockScreen());

    auto* screen = view.findChild<AppLockScreen*>();
    ASSERT_NE(screen, nullptr);
    // Showing the screen brought up the first prompt by itself; after a failure a new one has to
    // be asked for.
    QTest::mouseClick(screen->unlockButton(), Qt::LeftButton);
    answer(QStringLiteral("correct horse"));
    // Passes only when the whole chain has run: PAM success, the service's signal, the window
    // state, then the view.
    ASSERT_TRUE(waitUntil([&] { return !view.isShowingLockScreen(); }, 10000));
    EXPECT_FALSE(service.isLocked());
    EXPECT_EQ(service.errorMessage(), std::nullopt);
}

}  // namespace
}  // namespace quorix::test
