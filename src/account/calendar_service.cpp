// The calendar service's state, its creation and the accounts store.
#include "account/calendar_service.h"

#include "account/auth_service.h"
#include "account/nylas_auth_handler.h"
#include "platform/auth_client/auth_client.h"
#include "platform/keychain/keychain_helper.h"
#include "platform/power/sleep_wake_monitor.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/settings_keys.h"
#include "core/strict_utf8.h"

#include <algorithm>

namespace quorix {

namespace {

// Gives nothing when the item has no bytes to read, otherwise whatever strictUtf8 makes of them.
// Callers therefore take an empty optional as "no text" and move on to a fallback.
std::optional<QString> readText(const char* account) {
    const std::optional<QByteArray> bytes = KeychainHelper::read(QString::fromLatin1(account));
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

CalendarFailure keychainFailure(const KeychainError& error) {
    return CalendarFailure::other({QStringLiteral("KeychainError"), error.status, error.localizedDescription()});
}

}  // namespace

// The token is asked for through a function, so each call gets what the account service holds at
// that moment. The handler stays null here, which the constructor turns into the shared one.
CalendarServiceEnvironment CalendarServiceEnvironment::fromSettings() {
    CalendarServiceEnvironment environment;
    environment.backendUrl = QUrl(AppSettings::read(SettingsKeys::supabaseURL));
    environment.accessToken = [] { return AuthService::shared().accessToken(); };
    return environment;
}

// Allocated on first use and never deleted, so the destructor does not run for this instance at
// exit. The backend URL is the one the settings hold at that first call.
CalendarService& CalendarService::shared() {
    static auto* instance = new CalendarService(CalendarServiceEnvironment::fromSettings());
    return *instance;
}

CalendarService::CalendarService(CalendarServiceEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    handler_ = environment_.handler != nullptr ? environment_.handler : &NylasAuthHandler::shared();
    proxy_ = std::make_unique<CalendarProxyClient>(
        CalendarProxyOptions{environment_.backendUrl, environment_.additionalCaCertificates, environment_.accessToken,
                             environment_.requestTimeoutMs});
    // Loading can write to the keychain and emit stateChanged() before anyone can be connected to
    // it, so owners must read the state once after construction.
    loadAccounts();
}

CalendarService::~CalendarService() {
    stopPolling();
}

bool CalendarService::isConfigured() const {
    return AuthClient::isUsableBaseUrl(environment_.backendUrl);
}

void CalendarService::setWakeMonitor(SleepWakeMonitor* monitor) {
    wakeMonitor_ = monitor;
    // Without a running poll only the pointer is stored.
    if (isPolling()) observeWake();
}

void CalendarService::loadAccounts() {
    std::optional<QString> text = readText(kAccountsItem);
    bool fromBackup = false;
    // The backup is tried only when the main item gives no text. A main item that has text but
    // does not decode is marked unreadable below instead of being passed over.
    if (!text) {
        text = readText(kAccountsBackupItem);
        fromBackup = text.has_value();
    }
    if (text) {
        auto decoded = decodeAccounts(text->toUtf8());
        if (!decoded) {
            accountsUnreadable_ = true;
            unreadableItem_ = QString::fromLatin1(fromBackup ? kAccountsBackupItem : kAccountsItem);
            errorMessage_ = QStringLiteral("Saved calendar accounts could not be read. Existing connections were preserved.");
            qCCritical(AppLog::calendar()).noquote()
                << QStringLiteral("Saved calendar accounts could not be read: %1").arg(decoded.error());
            // Leaves before the migration and before any save, so the stored text stays as it was
            // found.
            return;
        }
        accounts_ = std::move(*decoded);
        if (fromBackup) {
            qCInfo(AppLog::calendar()) << "Calendar accounts restored from the backup item";
            // The main item gave no text, so this save makes no new backup: it writes the main
            // item and then deletes the backup. If the write fails, the backup is still there for
            // the next launch.
            if (auto saved = saveAccounts(); !saved) {
                errorMessage_ = QStringLiteral("Calendar account recovery could not be saved: ") + saved.error().description();
            }
        }
    }
    migrateLegacyGrant();
    updateConnectionState();
}

// Adds the old single grant to the accounts, saves, and only then deletes the old entries. Growth
// of the list is the sign that something was folded in: 2 accounts before and 3 after means a
// save, 2 and 2 means nothing to do.
void CalendarService::migrateLegacyGrant() {
    const std::optional<QString> grantId = readText(kLegacyGrantItem);
    const std::optional<QString> email = AppSettings::value(SettingsKeys::nylasConnectedEmail);
    std::vector<CalendarAccount> merged = mergingLegacyGrant(accounts_, grantId, email);
    if (merged.size() == accounts_.size()) return;
    accounts_ = std::move(merged);
    if (auto saved = saveAccounts(); !saved) {
        errorMessage_ = QStringLiteral("Calendar migration could not be saved: ") + saved.error().description();
        // The old grant and email stay in place, so the next launch can try again. The merged list
        // remains in memory for this run.
        return;
    }
    KeychainHelper::deleteItem(QString::fromLatin1(kLegacyGrantItem));
    AppSettings::remove(SettingsKeys::nylasConnectedEmail);
    qCInfo(AppLog::calendar()) << "Older calendar connection folded into the accounts";
}

// Keeps one complete list stored at each step. Going from [A] to [A, B], the backup becomes [A],
// the main item becomes [A, B], then the backup is deleted. A failure while writing the backup
// returns before the main item is touched.
std::expected<void, CalendarFailure> CalendarService::saveAccounts() {
    if (accountsUnreadable_) {
        return std::unexpected(CalendarError::apiError(
            QStringLiteral("Calendar accounts were not saved: the saved accounts could not be read, and saving would "
                           "replace them.")));
    }
    const QByteArray text = encodeAccounts(accounts_);
    if (const std::optional<QString> previous = readText(kAccountsItem)) {
        if (auto backedUp = KeychainHelper::save(*previous, QString::fromLatin1(kAccountsBackupItem)); !backedUp) {
            return std::unexpected(keychainFailure(backedUp.error()));
        }
    }
    if (auto saved = KeychainHelper::saveData(text, QString::fromLatin1(kAccountsItem)); !saved) {
        return std::unexpected(keychainFailure(saved.error()));
    }
    KeychainHelper::deleteItem(QString::fromLatin1(kAccountsBackupItem));
    return {};
}

std::expected<QString, CalendarFailure> CalendarService::setUnreadableAccountsAside() {
    if (!accountsUnreadable_) {
        return std::unexpected(CalendarError::apiError(QStringLiteral("The saved calendar accounts are readable.")));
    }
    // Read as raw bytes, not through readText(), so the copy needs no valid text.
    const std::optional<QByteArray> bytes = KeychainHelper::read(unreadableItem_);
    const QString dated = QString::fromLatin1(kUnreadableAccountsPrefix) +
                          Clock::shared()->now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Never over an earlier set-aside (a main item and then its backup within one second).
    QString aside = dated;
    // If the name ending in 093000 is taken, 093000-2 is tried, then 093000-3, until one is free.
    for (int n = 2; KeychainHelper::read(aside).has_value(); ++n) aside = dated + QStringLiteral("-%1").arg(n);
    if (bytes) {
        // Must succeed before the deletion below; on failure the original item and the unreadable
        // flag are left alone.
        if (auto kept = KeychainHelper::saveData(*bytes, aside); !kept) return std::unexpected(keychainFailure(kept.error()));
    }
    KeychainHelper::deleteItem(unreadableItem_);
    qCInfo(AppLog::calendar()).noquote() << QStringLiteral("Unreadable calendar accounts set aside as %1").arg(aside);
    // Read again as at launch: a readable backup of the list set aside comes back, an unreadable
    // one is the next to set aside.
    accountsUnreadable_ = false;
    // The flag has to be down before loadAccounts(), because restoring from a backup calls
    // saveAccounts(), which refuses while it is set.
    unreadableItem_.clear();
    accounts_.clear();
    errorMessage_.reset();
    loadAccounts();
    // updateConnectionState() emits only when access or email changes, so this also announces a
    // changed account list or error message.
    emit stateChanged();
    return aside;
}

// Access means at least one account does not need reconnecting. With accounts A and B where only A
// needs it, access is true and the email is B's; when both need it, access is false and the email
// is A's.
void CalendarService::updateConnectionState() {
    const auto usable = std::find_if(accounts_.begin(), accounts_.end(), [this](const CalendarAccount& account) {
        return !reconnectAccountIDs_.contains(account.grantId);
    });
    const bool access = usable != accounts_.end();
    std::optional<QString> email;
    if (access) {
        email = usable->email;
    } else if (!accounts_.empty()) {
        email = accounts_.front().email;
    }
    if (access == hasAccess_ && email == connectedEmail_) return;
    setState([&] {
        hasAccess_ = access;
        connectedEmail_ = email;
    });
}

// The pointer goes into accounts_, so it is valid only until that vector is changed. Look the
// account up again after a co_await.
CalendarAccount* CalendarService::findAccount(const QString& grantId) {
    const auto found = std::find_if(accounts_.begin(), accounts_.end(),
                                    [&](const CalendarAccount& account) { return account.grantId == grantId; });
    return found == accounts_.end() ? nullptr : &*found;
}

std::optional<CalendarEvent> CalendarService::matchingEvent(const QDateTime& start, const QDateTime& end,
                                                            const std::optional<QString>& preferredEventID) const {
    // The qualified name is needed: the member function hides the free function of the same name.
    return quorix::matchingEvent(events_, start, end, preferredEventID);
}

// Emits after the change, so listeners read the new values, and emits even if nothing differs.
// Callers that want silence must compare first.
void CalendarService::setState(const std::function<void()>& change) {
    change();
    emit stateChanged();
}

}  // namespace quorix
