/*
 * Puts the session service and the calendar service behind the two narrow interfaces the
 * onboarding window reads. The getters ask the service at the moment of the call and keep no copy,
 * so a reader that rereads on changed() gets the current state. Both services are held by
 * reference and must outlive their adapter.
 */
#include "account/onboarding_sources.h"

#include "account/auth_service.h"
#include "account/calendar_service.h"

namespace quorix {

AuthServiceOnboarding::AuthServiceOnboarding(AuthService& service, QObject* parent)
    : OnboardingAccount(parent), service_(service) {
    connect(&service_, &AuthService::stateChanged, this, &OnboardingAccount::changed);
}

bool AuthServiceOnboarding::isAuthenticated() const { return service_.isAuthenticated(); }

std::optional<QString> AuthServiceOnboarding::errorMessage() const { return service_.errorMessage(); }

bool AuthServiceOnboarding::isWaitingForBrowser() const { return service_.isWaitingForBrowser(); }

std::optional<QString> AuthServiceOnboarding::addressToCopy() const { return service_.addressToCopy(); }

QCoro::Task<> AuthServiceOnboarding::signIn() {
    // The task sits in a named local, so it lives in this coroutine's frame until the service's
    // sign-in has ended.
    auto signingIn = service_.signIn();
    co_await signingIn;
}

void AuthServiceOnboarding::cancelSignIn() { service_.cancelSignIn(); }

CalendarServiceOnboarding::CalendarServiceOnboarding(CalendarService& service, QObject* parent)
    : OnboardingCalendar(parent), service_(service) {
    QObject::connect(&service_, &CalendarService::stateChanged, this, &OnboardingCalendar::changed);
}

// Available means configured, no more: hasAccess() can still be false.
bool CalendarServiceOnboarding::isAvailable() const { return service_.isConfigured(); }

bool CalendarServiceOnboarding::hasAccess() const { return service_.hasAccess(); }

std::optional<QString> CalendarServiceOnboarding::connectedEmail() const { return service_.connectedEmail(); }

bool CalendarServiceOnboarding::isConnecting() const { return service_.isConnecting(); }

std::optional<QString> CalendarServiceOnboarding::errorMessage() const { return service_.errorMessage(); }

QCoro::Task<> CalendarServiceOnboarding::connectGoogle() {
    // The provider is fixed here, as the interface offers Google alone.
    auto connecting = service_.connect(QStringLiteral("google"));
    co_await connecting;
}

}  // namespace quorix
