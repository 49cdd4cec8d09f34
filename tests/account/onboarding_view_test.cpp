// The first-run window walked with scripted account, calendar and microphone sources, and
// captures of its four steps in both appearances under the build folder (artifacts/onboarding).
#include "account/sign_in_view.h"

#include "shell/qx_button.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_theme.h"
#include "shell_test_support.h"

#include <QDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <iostream>

namespace quorix {
namespace {

using test::waitUntil;
using Step = SignInView::Step;

// An account whose sign-in succeeds, fails or waits for the browser as the test says.
class ScriptedAccount final : public OnboardingAccount {
public:
    bool isAuthenticated() const override { return authenticated; }
    std::optional<QString> errorMessage() const override { return error; }
    bool isWaitingForBrowser() const override { return waiting; }
    std::optional<QString> addressToCopy() const override { return address; }
    void cancelSignIn() override {
        ++cancels;
        waiting = false;
        error = QStringLiteral("Sign-in was cancelled");
        emit changed();
    }
    QCoro::Task<> signIn() override {
        ++signIns;
        if (waits) {
            waiting = true;
            error.reset();
        } else if (succeeds) {
            authenticated = true;
            error.reset();
        } else {
            error = QStringLiteral("Sign-in failed: access_denied");
        }
        emit changed();
        co_return;
    }

    bool authenticated = false;
    bool succeeds = true;
    bool waits = false;  // the sign-in stays open in the browser
    bool waiting = false;
    std::optional<QString> error;
    std::optional<QString> address;  // no browser could be opened
    int signIns = 0;
    int cancels = 0;
};

// A calendar whose state the test sets; a connection only records that it was asked.
class ScriptedCalendar final : public OnboardingCalendar {
public:
    bool isAvailable() const override { return available; }
    bool hasAccess() const override { return access; }
    std::optional<QString> connectedEmail() const override { return email; }
    bool isConnecting() const override { return connecting; }
    std::optional<QString> errorMessage() const override { return error; }
    QCoro::Task<> connectGoogle() override {
        ++connects;
        connecting = true;
        emit changed();
        co_return;
    }
    void set(const std::function<void(ScriptedCalendar&)>& change) {
        change(*this);
        emit changed();
    }

    bool available = true;
    bool access = false;
    std::optional<QString> email;
    bool connecting = false;
    std::optional<QString> error;
    int connects = 0;
};

class Onboarding : public ::testing::Test {
protected:
    SignInView& show() {
        MicrophoneAccess microphone = [this]() -> QCoro::Task<bool> {
            ++microphoneChecks;
            co_return microphonePresent;
        };
        view = std::make_unique<SignInView>(account, calendar, std::move(microphone), [this] { ++completions; });
        view->show();
        return *view;
    }
    template <typename T>
    T* child(const char* name) {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool visible(const char* name) { return child<QWidget>(name)->isVisibleTo(view.get()); }
    void click(const char* name) {
        QxButton* button = child<QxButton>(name);
        ASSERT_TRUE(button->isVisibleTo(view.get())) << name;
        button->click();
    }

    ScriptedAccount account;
    ScriptedCalendar calendar;
    bool microphonePresent = true;
    int microphoneChecks = 0;
    int completions = 0;
    std::unique_ptr<SignInView> view;
};

TEST_F(Onboarding, WalksSignInPermissionsCalendarAndReady) {
    SignInView& onboarding = show();
    EXPECT_EQ(onboarding.currentStep(), Step::signIn);
    EXPECT_TRUE(onboarding.indicatorDot(Step::signIn)->isPulsing());

    // A failed sign-in stays and shows why; the button can be pressed again.
    account.succeeds = false;
    click("signIn");
    ASSERT_TRUE(waitUntil([&] { return visible("signInError"); }));
    EXPECT_EQ(child<QLabel>("signInError")->text(), "Sign-in failed: access_denied");
    EXPECT_EQ(onboarding.currentStep(), Step::signIn);
    account.succeeds = true;
    click("signIn");
    ASSERT_TRUE(waitUntil([&] { return onboarding.currentStep() == Step::permissions; }));
    EXPECT_EQ(account.signIns, 2);

    // The microphone is looked at when the step appears; a present one shows the tick at once.
    ASSERT_TRUE(waitUntil([&] { return onboarding.isMicrophoneGranted(); }));
    EXPECT_TRUE(visible("micGranted"));
    EXPECT_FALSE(visible("grant"));
    EXPECT_EQ(onboarding.indicatorDot(Step::signIn)->colorToken(), QxColor::success);
    click("permissionsContinue");
    ASSERT_EQ(onboarding.currentStep(), Step::calendar);

    // While the connection runs the button is disabled and "Connecting..." shows; skip stays.
    click("connectCalendar");
    ASSERT_TRUE(waitUntil([&] { return visible("connecting"); }));
    EXPECT_EQ(calendar.connects, 1);
    EXPECT_FALSE(child<QxButton>("connectCalendar")->isEnabled());
    EXPECT_TRUE(visible("skip"));
    // It fails: the message shows and the button is usable again.
    calendar.set([](ScriptedCalendar& c) {
        c.connecting = false;
        c.error = QStringLiteral("Calendar connection cancelled.");
    });
    EXPECT_TRUE(child<QxButton>("connectCalendar")->isEnabled());
    EXPECT_EQ(child<QLabel>("calendarError")->text(), "Calendar connection cancelled.");
    // A second try connects: the address and "Continue" replace the buttons.
    calendar.set([](ScriptedCalendar& c) {
        c.error.reset();
        c.access = true;
        c.email = QStringLiteral("ada@example.com");
    });
    EXPECT_EQ(child<QLabel>("connectedEmail")->text(), "ada@example.com");
    EXPECT_FALSE(visible("connectCalendar"));
    EXPECT_FALSE(visible("skip"));
    click("calendarContinue");
    ASSERT_EQ(onboarding.currentStep(), Step::ready);

    // On the last step every dot is a success, none pulses, every label is secondary.
    for (Step step : {Step::signIn, Step::permissions, Step::calendar}) {
        EXPECT_EQ(onboarding.indicatorDot(step)->colorToken(), QxColor::success);
        EXPECT_FALSE(onboarding.indicatorDot(step)->isPulsing());
        EXPECT_EQ(onboarding.indicatorLabel(step)->palette().color(QPalette::WindowText),
                  QxTheme::shared()->color(QxColor::textSecondary));
    }
    EXPECT_EQ(completions, 0);
    click("start");
    EXPECT_EQ(completions, 1);
}

TEST_F(Onboarding, WhileTheBrowserIsAwaitedTheStepSaysSoAndOffersCancelAndAFreshStart) {
    SignInView& onboarding = show();
    EXPECT_FALSE(visible("browserWait"));
    account.waits = true;
    click("signIn");
    ASSERT_TRUE(waitUntil([&] { return visible("browserWait"); }));
    EXPECT_TRUE(visible("cancelSignIn"));
    EXPECT_TRUE(child<QxButton>("signIn")->isEnabled()) << "a second press starts over";
    click("signIn");
    EXPECT_EQ(account.signIns, 2);

    click("cancelSignIn");
    EXPECT_EQ(account.cancels, 1);
    EXPECT_FALSE(visible("browserWait"));
    EXPECT_EQ(child<QLabel>("signInError")->text(), "Sign-in was cancelled");
    EXPECT_EQ(onboarding.currentStep(), Step::signIn);
}

// No browser came up: the step says so and gives the page's address, selectable and with a Copy
// button, while it keeps waiting; once the wait ends the address goes.
TEST_F(Onboarding, WhenNoBrowserCouldBeOpenedTheAddressCanBeCopied) {
    SignInView& onboarding = show();
    EXPECT_FALSE(visible("signInAddress"));
    account.waits = true;
    click("signIn");
    const QString page = QStringLiteral("https://auth.example.test/auth/v1/authorize?provider=google&state=abc");
    account.error = QStringLiteral("No web browser could be opened. To sign in, copy this address into your web browser:");
    account.address = page;
    emit account.changed();
    ASSERT_TRUE(visible("signInAddress"));
    EXPECT_TRUE(visible("signInError"));
    EXPECT_TRUE(visible("browserWait"));
    auto* field = child<QLineEdit>("signInAddress");
    EXPECT_EQ(field->text(), page);
    EXPECT_TRUE(field->isReadOnly());
    field->selectAll();
    EXPECT_EQ(field->selectedText(), page) << "the address can be selected";
    QGuiApplication::clipboard()->clear();
    click("copySignInAddress");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page);

    account.waiting = false;
    account.error.reset();
    account.address.reset();
    emit account.changed();
    EXPECT_FALSE(visible("signInAddress"));
    EXPECT_EQ(onboarding.currentStep(), Step::signIn);
}

// Every step speaks of what this desktop has: no other platform's words, and no promise of a
// system-audio prompt that never comes.
TEST_F(Onboarding, NoStepSpeaksOfAnotherPlatform) {
    SignInView& onboarding = show();
    QStringList texts;
    for (const QLabel* label : onboarding.findChildren<QLabel*>()) texts << label->text();
    ASSERT_FALSE(texts.isEmpty());
    const QString all = texts.join(QLatin1Char('\n'));
    for (const char* word : {"menu bar", "Mac", "macOS", "Keychain", "System Settings", "ask separately"}) {
        EXPECT_FALSE(all.contains(QString::fromLatin1(word))) << word << " in:\n" << all.toStdString();
    }
    EXPECT_TRUE(all.contains(QStringLiteral("tray"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("no tray icons"))) << "what happens without a tray";
}

TEST_F(Onboarding, ASignedInUserStartsOnPermissionsAndMayNeedAMicrophoneFirst) {
    account.authenticated = true;
    microphonePresent = false;
    SignInView& onboarding = show();
    EXPECT_EQ(onboarding.currentStep(), Step::permissions);
    ASSERT_TRUE(waitUntil([&] { return visible("micHint"); }));
    EXPECT_FALSE(visible("permissionsContinue"));
    EXPECT_TRUE(visible("grant"));
    // A microphone is plugged in: "Grant" looks again.
    microphonePresent = true;
    click("grant");
    ASSERT_TRUE(waitUntil([&] { return visible("permissionsContinue"); }));
    EXPECT_FALSE(visible("micHint"));
    EXPECT_EQ(microphoneChecks, 2);
}

TEST_F(Onboarding, TheCalendarStepFollowsTheCalendarService) {
    account.authenticated = true;
    calendar.access = true;
    calendar.email = QStringLiteral("ada@example.com");
    SignInView& onboarding = show();
    click("permissionsContinue");
    ASSERT_EQ(onboarding.currentStep(), Step::calendar);
    EXPECT_TRUE(visible("calendarContinue")) << "a usable account is shown at once";
    EXPECT_FALSE(visible("connectCalendar"));

    // Without an account service the step says so and offers only skipping.
    calendar.set([](ScriptedCalendar& c) {
        c.access = false;
        c.email.reset();
        c.available = false;
    });
    EXPECT_TRUE(visible("calendarUnavailable"));
    EXPECT_FALSE(child<QxButton>("connectCalendar")->isEnabled());
    click("skip");
    EXPECT_EQ(onboarding.currentStep(), Step::ready);
    EXPECT_EQ(completions, 0) << "closing or moving never completes by itself";
}

struct CaptureCase {
    const char* name;
    QxAppearance appearance;
};

class OnboardingCapture : public Onboarding, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(OnboardingCapture, EachStep) {
    test::AppearanceScope scope(GetParam().appearance);
    account.authenticated = false;
    SignInView& onboarding = show();
    const QString dir = QStringLiteral(QUORIX_ONBOARDING_CAPTURE_DIR);
    QDir().mkpath(dir);
    const auto capture = [&](const char* step) {
        test::runEventsFor(600);  // the slide and the fades end
        const QImage image = onboarding.grab().toImage();
        const QString path = dir + QStringLiteral("/onboarding_%1_%2.png").arg(QLatin1String(step), QLatin1String(GetParam().name));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        std::cout << "saved " << path.toStdString() << " on " << QGuiApplication::platformName().toStdString() << std::endl;
        EXPECT_EQ(image.pixelColor(2, 2), QxTheme::shared()->color(QxColor::background));
    };
    capture("1_sign_in");
    click("signIn");
    ASSERT_TRUE(waitUntil([&] { return onboarding.isMicrophoneGranted(); }));
    capture("2_permissions");
    click("permissionsContinue");
    calendar.set([](ScriptedCalendar& c) { c.error = QStringLiteral("Calendar connection timed out. Please try again."); });
    capture("3_calendar");
    click("skip");
    capture("4_ready");
}

INSTANTIATE_TEST_SUITE_P(Appearances, OnboardingCapture,
                         ::testing::Values(CaptureCase{"light", QxAppearance::light}, CaptureCase{"dark", QxAppearance::dark}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix
