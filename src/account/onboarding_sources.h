#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorix {

class AuthService;
class CalendarService;

// What the onboarding window reads of the account and asks of it; changed() after any change.
class OnboardingAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isAuthenticated() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    // The browser page is open and the sign-in waits for the user to finish there.
    virtual bool isWaitingForBrowser() const = 0;
    // When no browser could be opened: the sign-in page's address, for the user to copy into one.
    virtual std::optional<QString> addressToCopy() const { return std::nullopt; }
    // The browser sign-in; ends when it has succeeded or failed. While one waits for the
    // browser, another call starts it over.
    virtual QCoro::Task<> signIn() = 0;
    // Ends a sign-in that waits for the browser.
    virtual void cancelSignIn() = 0;

signals:
    void changed();
};

// What the onboarding window reads of the calendars and asks of them; changed() after any change.
class OnboardingCalendar : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // False without an account service: calendars cannot be connected at all.
    virtual bool isAvailable() const = 0;
    virtual bool hasAccess() const = 0;
    virtual std::optional<QString> connectedEmail() const = 0;
    virtual bool isConnecting() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    // Connects a Google calendar through the browser; ends when the attempt is over.
    virtual QCoro::Task<> connectGoogle() = 0;

signals:
    void changed();
};

// Whether the microphone can be recorded. On Linux no permission is asked: the answer is whether
// the sound server has an input device; asking again looks again.
using MicrophoneAccess = std::function<QCoro::Task<bool>()>;

// The session service as the onboarding window sees it.
class AuthServiceOnboarding final : public OnboardingAccount {
public:
    explicit AuthServiceOnboarding(AuthService& service, QObject* parent = nullptr);
    bool isAuthenticated() const override;
    std::optional<QString> errorMessage() const override;
    bool isWaitingForBrowser() const override;
    std::optional<QString> addressToCopy() const override;
    QCoro::Task<> signIn() override;
    void cancelSignIn() override;

private:
    AuthService& service_;
};

// The calendar service as the onboarding window sees it.
class CalendarServiceOnboarding final : public OnboardingCalendar {
public:
    explicit CalendarServiceOnboarding(CalendarService& service, QObject* parent = nullptr);
    bool isAvailable() const override;
    bool hasAccess() const override;
    std::optional<QString> connectedEmail() const override;
    bool isConnecting() const override;
    std::optional<QString> errorMessage() const override;
    QCoro::Task<> connectGoogle() override;

private:
    CalendarService& service_;
};

}  // namespace quorix
