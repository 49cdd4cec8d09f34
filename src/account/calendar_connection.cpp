// Connecting, removing and choosing the calendars of an account.
#include "account/calendar_service.h"

#include "account/nylas_auth_handler.h"

#include "core/app_log.h"
#include "core/error_reporter.h"

#include <QDesktopServices>
#include <QUuid>

#include <algorithm>

namespace quorix {

namespace {

// The port is known only once the listener runs, so the address is built for each connection.
// connect() hands the same string to authURL and to exchangeToken.
QString redirectAddress(quint16 port) {
    return QStringLiteral("http://127.0.0.1:%1/nylas/callback").arg(port);
}

}  // namespace

// Runs the whole connection in order: listener, sign-in address, browser, code, grant, saved
// account, calendars, events. Once isConnecting_ is set, a failed step ends in connectionFailed,
// which stops the listener and clears the flag; a new early return has to do the same, or later
// calls to connect would return at once.
QCoro::Task<> CalendarService::connect(QString provider) {
    // The flag is set below before the first co_await, so a second call made while this one is
    // suspended leaves here and changes nothing.
    if (isConnecting_) co_return;
    if (!isConfigured()) {
        setState([this] {
            errorMessage_ = QStringLiteral("Calendars need the account service, which is not configured.");
        });
        co_return;
    }
    // The new grant could not be saved: the browser flow would only leave a grant at the backend
    // that nothing knows of.
    if (accountsUnreadable_) {
        setState([this] {
            errorMessage_ = QStringLiteral("Saved calendar accounts could not be read, so a new account cannot be saved. "
                                           "Set the unreadable accounts aside in Settings → Calendars to connect again.");
        });
        co_return;
    }
    setState([this] {
        isConnecting_ = true;
        errorMessage_.reset();
    });
    // The service can be destroyed while the coroutine is suspended. The guard is tested after
    // each co_await, before a member is touched again.
    QPointer<CalendarService> self(this);

    // The state exists before the listener does: no redirect is ever judged against an empty one.
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Starting the listener comes first because the redirect address needs its port. The same
    // state goes to the listener and into the sign-in address.
    const std::expected<quint16, CalendarFailure> port = handler_->start(state);
    if (!port) {
        connectionFailed(port.error());
        co_return;
    }
    const QString redirect = redirectAddress(*port);

    auto asking = proxy_->authURL(provider, redirect, state);
    const CalendarProxyClient::Result<QUrl> address = co_await asking;
    if (!self) co_return;
    if (!address) {
        connectionFailed(address.error());
        co_return;
    }
    QDesktopServices::openUrl(*address);

    auto waiting = handler_->waitForCode();
    const std::expected<QString, CalendarFailure> code = co_await waiting;
    if (!self) co_return;
    if (!code) {
        connectionFailed(code.error());
        co_return;
    }

    // OAuth ties a code to the redirect address it was issued for, so the exchange repeats the one
    // sent with authURL.
    auto exchanging = proxy_->exchangeToken(*code, redirect);
    const CalendarProxyClient::Result<NylasGrant> grant = co_await exchanging;
    if (!self) co_return;
    if (!grant) {
        connectionFailed(grant.error());
        co_return;
    }

    // Place the grant: the same grant keeps its calendars and selection; a new grant for an address
    // already connected with the same provider (or by the one-time migration) takes that account's
    // place; anything else is a new account at the end.
    const QString accountProvider = grant->provider.value_or(provider);
    // This copy has two uses: it restores the list when saving fails, and afterwards it tells
    // which grants were replaced. Being local, it also stays valid if accounts_ changes during the
    // revokes.
    const std::vector<CalendarAccount> before = accounts_;
    CalendarAccount* sameGrant = findAccount(grant->grantId);
    if (sameGrant != nullptr) {
        sameGrant->email = grant->email;
        sameGrant->provider = accountProvider;
    } else {
        // The fresh account has no calendars and no stored selection; nothing is carried over from
        // an account it replaces.
        const CalendarAccount fresh{grant->grantId, grant->email, accountProvider, {}, std::nullopt};
        // The address alone is not enough for a match. One address connected with two known
        // providers stays two accounts, while an entry marked "unknown" gives way to either.
        const auto sameAddress = std::find_if(accounts_.begin(), accounts_.end(), [&](const CalendarAccount& account) {
            return account.email.compare(grant->email, Qt::CaseInsensitive) == 0 &&
                   (account.provider == accountProvider || account.provider == QLatin1String("unknown"));
        });
        if (sameAddress != accounts_.end()) {
            *sameAddress = fresh;
        } else {
            accounts_.push_back(fresh);
        }
    }
    // Saving comes before the old grants are revoked. If it fails, the list in memory goes back to
    // what it was and the replaced account still has its grant.
    if (auto saved = saveAccounts(); !saved) {
        accounts_ = before;
        emit stateChanged();
        connectionFailed(saved.error());
        co_return;
    }
    setState([&] {
        reconnectAccountIDs_.remove(grant->grantId);
        accountErrors_.remove(grant->grantId);
    });

    // Retire the grants this connection replaced for the same address.
    for (const CalendarAccount& previous : before) {
        // Skips other addresses, the grant just received and grants still in the list. Example: A
        // and B share the address under different providers and C replaces A; B is still found, so
        // A alone is revoked.
        if (previous.email.compare(grant->email, Qt::CaseInsensitive) != 0 || previous.grantId == grant->grantId ||
            findAccount(previous.grantId) != nullptr) {
            continue;
        }
        auto revoking = proxy_->revokeGrant(previous.grantId);
        // The result is not looked at: the account is already saved under its new grant, and a
        // failed revoke does not undo the connection.
        co_await revoking;
        if (!self) co_return;
        setState([&] {
            reconnectAccountIDs_.remove(previous.grantId);
            accountErrors_.remove(previous.grantId);
        });
    }
    updateConnectionState();

    auto loading = loadCalendars(grant->grantId);
    co_await loading;
    if (!self) co_return;
    auto fetching = fetchEvents();
    co_await fetching;
    if (!self) co_return;
    startPolling();
    qCInfo(AppLog::calendar()).noquote()
        << QStringLiteral("Connected via Nylas: %1").arg(AppLog::privateValue(grant->email));
    // The flag falls only after the first event fetch, so another connect is turned away until
    // then.
    setState([this] { isConnecting_ = false; });
}

// Shared end of a failed connect(). A calendar error is shown in its own words; another error gets
// a prefix that says what failed.
void CalendarService::connectionFailed(const CalendarFailure& failure) {
    handler_->cancel();
    if (failure.calendar) {
        qCCritical(AppLog::calendar()).noquote() << QStringLiteral("Connection error: %1").arg(failure.description());
        // A timeout or a cancelled sign-in leaves a breadcrumb and is not sent as an error report,
        // though the user still sees its text.
        if (failure.is(CalendarError::Kind::timedOut) || failure.is(CalendarError::Kind::cancelled)) {
            addBreadcrumb(BreadcrumbLevel::warning, QStringLiteral("calendar"), QStringLiteral("calendar oauth interrupted"));
        } else {
            reportError(failure.error, QStringLiteral("calendar.oauth"));
        }
        setState([&] {
            errorMessage_ = failure.description();
            isConnecting_ = false;
        });
        return;
    }
    reportError(failure.error, QStringLiteral("calendar.oauth"));
    setState([&] {
        errorMessage_ = QStringLiteral("Calendar connection failed: ") + failure.description();
        isConnecting_ = false;
    });
}

// Revokes at the backend first and drops the account locally afterwards. If the revoke fails, the
// account stays listed with the error beside it, so removal can be tried again.
QCoro::Task<> CalendarService::removeAccount(QString grantId) {
    if (findAccount(grantId) == nullptr) co_return;
    QPointer<CalendarService> self(this);
    auto revoking = proxy_->revokeGrant(grantId);
    const CalendarProxyClient::Result<void> revoked = co_await revoking;
    if (!self) co_return;
    if (!revoked) {
        setState([&] { accountErrors_[grantId] = QStringLiteral("Could not remove account: ") + revoked.error().description(); });
        co_return;
    }
    const std::vector<CalendarAccount> before = accounts_;
    std::erase_if(accounts_, [&](const CalendarAccount& account) { return account.grantId == grantId; });
    // The grant is already revoked here. When saving fails the account returns to the list, and a
    // second attempt that is answered with 404 still succeeds, because revokeGrant counts 404 as
    // done.
    if (auto saved = saveAccounts(); !saved) {
        setState([&] {
            accounts_ = before;
            accountErrors_[grantId] = QStringLiteral("Could not remove account: ") + saved.error().description();
        });
        co_return;
    }
    setState([&] {
        reconnectAccountIDs_.remove(grantId);
        accountErrors_.remove(grantId);
    });
    updateConnectionState();
    auto fetching = fetchEvents();
    co_await fetching;
    if (!self) co_return;
    if (accounts_.empty()) stopPolling();
}

void CalendarService::setEnabledCalendars(const QString& calendarId, const QString& grantId, bool enabled) {
    CalendarAccount* account = findAccount(grantId);
    if (account == nullptr) return;
    const CalendarAccount before = *account;
    // Starts from the selection in effect, so switching one calendar keeps the others as they
    // were. The result is then stored as an explicit set.
    QSet<QString> selection = account->effectiveCalendarIDs();
    if (enabled) {
        selection.insert(calendarId);
    } else {
        selection.remove(calendarId);
    }
    account->enabledCalendarIDs = selection;
    // A selection that cannot be saved is undone in memory too, so that the list shown matches the
    // one stored.
    if (auto saved = saveAccounts(); !saved) {
        setState([&] {
            *findAccount(grantId) = before;
            accountErrors_[grantId] = QStringLiteral("Calendar selection could not be saved: ") + saved.error().description();
        });
        return;
    }
    emit stateChanged();
    // A new task: the refresh runs after this returns.
    QTimer::singleShot(0, this, [this] {
        // Dropping the task object does not stop a QCoro coroutine that has started. The timer has
        // the service as its context, so it does not fire after the service is gone.
        QCoro::Task<> fetching = fetchEvents();
        Q_UNUSED(fetching);
    });
}

}  // namespace quorix
