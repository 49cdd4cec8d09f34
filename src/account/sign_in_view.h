#pragma once

#include "account/onboarding_sources.h"

#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace quorix {

class OnboardingSymbol;
class QxButton;
class QxStatusDot;

// The first-run window's view: sign in with Google (while the browser is awaited the step says so
// and offers Cancel; pressing the button again starts over; when no browser could be opened the
// page's address shows, selectable, with a Copy button), the microphone, a Google calendar (or skip),
// and a closing screen whose "Start Quorix" calls onComplete. Steps only move forward; each move
// slides the new step in from the right while the old one slides out to the left. A step
// indicator above shows the first three steps. Everything it shows of the account and the
// calendar comes from the sources, which it follows. 480 × 520.
class SignInView : public QWidget {
    Q_OBJECT

public:
    enum class Step { signIn, permissions, calendar, ready };

    SignInView(OnboardingAccount& account, OnboardingCalendar& calendar, MicrophoneAccess microphone,
               std::function<void()> onComplete, QWidget* parent = nullptr);

    Step currentStep() const { return step_; }
    bool isMicrophoneGranted() const { return micGranted_; }
    // The indicator's dot of a step (signIn, permissions or calendar).
    QxStatusDot* indicatorDot(Step step) const { return dots_.at(static_cast<std::size_t>(step)); }
    QLabel* indicatorLabel(Step step) const { return labels_.at(static_cast<std::size_t>(step)); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSignInStep();
    QWidget* makePermissionsStep();
    QWidget* makeCalendarStep();
    QWidget* makeReadyStep();
    void moveTo(Step step, bool animated = true);
    void refresh();
    void checkMicrophone();
    void signIn();
    void connectCalendar();

    OnboardingAccount& account_;
    OnboardingCalendar& calendar_;
    MicrophoneAccess microphone_;
    std::function<void()> onComplete_;
    Step step_ = Step::signIn;
    bool micGranted_ = false;
    bool micChecked_ = false;
    bool shownOnce_ = false;

    std::array<QxStatusDot*, 3> dots_{};
    std::array<QLabel*, 3> labels_{};
    QStackedWidget* pages_ = nullptr;
    QLabel* signInError_ = nullptr;
    QWidget* addressRow_ = nullptr;
    QLineEdit* address_ = nullptr;
    QWidget* browserWait_ = nullptr;
    OnboardingSymbol* micSymbol_ = nullptr;
    OnboardingSymbol* micTick_ = nullptr;
    QxButton* grantButton_ = nullptr;
    QLabel* micHint_ = nullptr;
    QxButton* permissionsContinue_ = nullptr;
    QWidget* connectedRow_ = nullptr;
    QLabel* connectedEmail_ = nullptr;
    QxButton* calendarContinue_ = nullptr;
    QxButton* connectButton_ = nullptr;
    QLabel* connecting_ = nullptr;
    QxButton* skipButton_ = nullptr;
    QLabel* calendarUnavailable_ = nullptr;
    QLabel* calendarError_ = nullptr;
};

}  // namespace quorix
