#pragma once

#include "account/calendar_error.h"
#include "account/calendar_proxy_client.h"
#include "account/calendar_records.h"
#include "calendar/calendar_event.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class NylasAuthHandler;
class SleepWakeMonitor;

// What the calendar service is made with.
struct CalendarServiceEnvironment {
    QUrl backendUrl;  // the account service's backend; not usable: calendars are unavailable
    QList<QSslCertificate> additionalCaCertificates;
    // The user's backend access token, or nothing (signed out).
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    NylasAuthHandler* handler = nullptr;  // the calendar redirect's listener; null: the shared one
    int requestTimeoutMs = CalendarProxyOptions{}.requestTimeoutMs;

    // The account service's backend and its access token (AuthService::shared()).
    static CalendarServiceEnvironment fromSettings();
};

// The user's connected calendar accounts and the merged events of their next 24 hours, drawn
// through the backend's calendar proxy.
// - Accounts live in the keychain item "nylas_accounts_v1" as a JSON array; every save first
//   copies the previous text to "nylas_accounts_v1_backup" and deletes that copy once the new
//   text is in place, so a launch after a half-done save restores from the backup. An older
//   single grant ("nylas_grant_id" with the setting "nylasConnectedEmail") is folded in once.
// - While the saved accounts cannot be read, nothing is saved (a save would replace them) and
//   Connect is refused before the browser opens (its grant could be neither saved nor revoked);
//   setUnreadableAccountsAside() keeps the unreadable text under a dated item of its own and
//   reads the accounts again as at launch (a readable backup comes back).
// - Refresh passes run one at a time, requests one after another; asks that arrive during a pass
//   fold into one further pass. While an account is usable the service polls every 120 s (on
//   Clock::shared()'s monotonic reading; pollTick() is what the timer calls) and after every wake.
// - A pass without a user token, or without a usable backend, makes no request and keeps the
//   last events.
// Observable state changes emit stateChanged(); `events` also emits eventsChanged(). Main thread
// only; the instance lives for the process.
class CalendarService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAccess READ hasAccess NOTIFY stateChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(QString connectedEmail READ connectedEmailText NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)

public:
    static constexpr const char* kAccountsItem = "nylas_accounts_v1";
    static constexpr const char* kAccountsBackupItem = "nylas_accounts_v1_backup";
    static constexpr const char* kLegacyGrantItem = "nylas_grant_id";
    // Unreadable accounts set aside go to this name and the date ("nylas_accounts_v1_unreadable_"
    // "20260101-093000").
    static constexpr const char* kUnreadableAccountsPrefix = "nylas_accounts_v1_unreadable_";
    static constexpr int kPollIntervalSeconds = 120;

    // The process-wide instance, made from the settings on first use.
    static CalendarService& shared();

    explicit CalendarService(CalendarServiceEnvironment environment, QObject* parent = nullptr);
    ~CalendarService() override;

    // Whether the account service the calendar proxy lives behind is configured.
    bool isConfigured() const;

    const std::vector<CalendarEvent>& events() const { return events_; }
    const std::vector<CalendarAccount>& accounts() const { return accounts_; }
    const QSet<QString>& reconnectAccountIDs() const { return reconnectAccountIDs_; }
    // Per grant identifier, the message of that account's last failure.
    const QHash<QString, QString>& accountErrors() const { return accountErrors_; }
    bool hasAccess() const { return hasAccess_; }
    const std::optional<QString>& connectedEmail() const { return connectedEmail_; }
    QString connectedEmailText() const { return connectedEmail_.value_or(QString()); }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    bool isConnecting() const { return isConnecting_; }
    bool isFetching() const { return isFetching_; }
    bool refreshPending() const { return refreshPending_; }
    bool isPolling() const { return pollTimer_ != nullptr; }
    const QHash<QString, std::vector<CalendarEvent>>& lastSuccessfulEventsByAccount() const {
        return lastSuccessfulEventsByAccount_;
    }
    CalendarProxyClient& proxy() { return *proxy_; }

    // The computer's wake, which asks for a refresh while polling (not owned; may be null).
    void setWakeMonitor(SleepWakeMonitor* monitor);

    // Accounts store.
    std::expected<void, CalendarFailure> saveAccounts();
    // Whether the saved accounts could not be read (saves and connections are refused).
    bool accountsUnreadable() const { return accountsUnreadable_; }
    // Moves the unreadable saved accounts, byte for byte, to a dated item of their own and reads
    // the accounts again; answers the item's name. Nothing changes when the copy cannot be written.
    std::expected<QString, CalendarFailure> setUnreadableAccountsAside();
    void updateConnectionState();

    // Account operations; none throws, every outcome shows in the state.
    // Connects an account through the browser ("google", "microsoft"); returns at once while one
    // connection runs.
    QCoro::Task<> connect(QString provider);
    QCoro::Task<> removeAccount(QString grantId);
    void setEnabledCalendars(const QString& calendarId, const QString& grantId, bool enabled);
    QCoro::Task<> loadCalendars(QString accountID);

    // Events.
    QCoro::Task<> refresh();
    QCoro::Task<> fetchEvents();
    void startPolling();
    void stopPolling();
    // Starts a refresh when the poll is due on Clock::shared()'s monotonic reading; the poll timer
    // calls it.
    void pollTick();

    // The event meeting detection takes for [start, end] (bounds inclusive): the preferred one
    // when it overlaps, else the earliest that overlaps.
    std::optional<CalendarEvent> matchingEvent(const QDateTime& start, const QDateTime& end,
                                               const std::optional<QString>& preferredEventID) const;

signals:
    void stateChanged();
    void eventsChanged();

private:
    void loadAccounts();
    void migrateLegacyGrant();
    QCoro::Task<> fetchAllAccounts();
    CalendarAccount* findAccount(const QString& grantId);
    void connectionFailed(const CalendarFailure& failure);
    void armPollTimer();
    void observeWake();
    void setState(const std::function<void()>& change);

    CalendarServiceEnvironment environment_;
    NylasAuthHandler* handler_ = nullptr;
    std::unique_ptr<CalendarProxyClient> proxy_;

    std::vector<CalendarEvent> events_;
    std::vector<CalendarAccount> accounts_;
    QSet<QString> reconnectAccountIDs_;
    QHash<QString, QString> accountErrors_;
    bool hasAccess_ = false;
    std::optional<QString> connectedEmail_;
    std::optional<QString> errorMessage_;
    bool isConnecting_ = false;
    bool isFetching_ = false;
    bool refreshPending_ = false;
    QHash<QString, std::vector<CalendarEvent>> lastSuccessfulEventsByAccount_;
    // Set when the saved accounts could not be read: saves are refused so they are not replaced.
    bool accountsUnreadable_ = false;
    QString unreadableItem_;  // the item whose text could not be read

    std::unique_ptr<QTimer> pollTimer_;
    qint64 nextPollAtMs_ = 0;  // on Clock::monotonicMs()
    QPointer<SleepWakeMonitor> wakeMonitor_;
    QMetaObject::Connection wakeObserver_;
};

}  // namespace quorix
