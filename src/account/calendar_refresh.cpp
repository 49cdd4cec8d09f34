// Event refresh, polling and calendar list loading.
#include "account/calendar_service.h"

#include "calendar/calendar_cuts.h"
#include "platform/power/sleep_wake_monitor.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"

#include <algorithm>

namespace quorix {

// Access is read only after the fetch, since a pass updates the connection state at its end. If
// another fetch is already running, fetchEvents() returns at once and polling may start before
// that pass is done.
QCoro::Task<> CalendarService::refresh() {
    if (accounts_.empty()) {
        qCInfo(AppLog::calendar()) << "No Nylas grant — connect calendar in Settings";
        co_return;
    }
    // The service may be destroyed while the coroutine is suspended, so this guard is tested after
    // each wait before any member is touched.
    QPointer<CalendarService> self(this);
    auto fetching = fetchEvents();
    co_await fetching;
    if (!self) co_return;
    if (hasAccess_) startPolling();
}

// Lets one pass run at a time. A call during a pass only sets refreshPending_ and returns without
// waiting for the result; three such calls lead to one further pass, not three.
QCoro::Task<> CalendarService::fetchEvents() {
    if (isFetching_) {
        refreshPending_ = true;
        co_return;
    }
    isFetching_ = true;
    refreshPending_ = false;
    QPointer<CalendarService> self(this);
    while (true) {
        auto pass = fetchAllAccounts();
        co_await pass;
        if (!self) co_return;
        if (!refreshPending_) break;
        // Cleared before the next pass starts, so that a request arriving during it is noticed as
        // well.
        refreshPending_ = false;
    }
    isFetching_ = false;
}

// Reads the accounts one after another, caches what each gave, then publishes the merged list. The
// early exits leave the events, cache and error texts as they were.
QCoro::Task<> CalendarService::fetchAllAccounts() {
    QPointer<CalendarService> self(this);
    if (!isConfigured()) {
        qCInfo(AppLog::calendar()) << "No usable account service — calendar refresh skipped, keeping the last events";
        co_return;
    }
    // Signed out, or the stored session is gone: every request would be refused and every account
    // marked dead. Keep what was last read instead.
    if (environment_.accessToken) {
        auto looking = environment_.accessToken();
        const std::optional<QString> token = co_await looking;
        if (!self) co_return;
        if (!token || token->isEmpty()) {
            qCInfo(AppLog::calendar()) << "No user token — calendar refresh skipped, keeping the last events";
            co_return;
        }
    }

    std::vector<CalendarEvent> collected;
    CalendarCuts cuts;
    // A copy, because accounts_ can change during any wait below. It only fixes which grants are
    // visited; their current data is looked up again.
    const std::vector<CalendarAccount> snapshot = accounts_;
    for (const CalendarAccount& listed : snapshot) {
        const QString grantId = listed.grantId;
        if (reconnectAccountIDs_.contains(grantId)) continue;
        if (listed.calendars.empty()) {
            auto loading = loadCalendars(grantId);
            co_await loading;
            if (!self) co_return;
        }
        // loadCalendars() may have filled in the calendars, and the account may be gone by now.
        // The copy taken below outlives the waits in the loop, which this pointer might not.
        const CalendarAccount* current = findAccount(grantId);
        if (current == nullptr || reconnectAccountIDs_.contains(grantId)) continue;
        const CalendarAccount account = *current;

        std::vector<CalendarEvent> accountEvents;
        bool failed = false;
        // An account still without calendars keeps the error of its calendar list.
        std::optional<QString> message;
        // Without calendars, and with no selection, "primary" is still read. Those events may load
        // while the message about the failed calendar list stays on display.
        if (account.calendars.empty() && accountErrors_.contains(grantId)) message = accountErrors_.value(grantId);

        QStringList calendarIds = account.effectiveCalendarIDs().values();
        // A set has no fixed order. Sorting keeps the order of collected events steady, and with
        // it which copy wins a tie in deduplicatedEvents().
        calendarIds.sort();
        for (const QString& calendarId : calendarIds) {
            auto listing = proxy_->listEvents(grantId, calendarId);
            const CalendarProxyClient::Result<std::vector<CalendarEvent>> reply = co_await listing;
            if (!self) co_return;
            // Removed meanwhile: the account contributes nothing, and its answers mean nothing.
            if (findAccount(grantId) == nullptr) break;
            if (reply) {
                accountEvents.insert(accountEvents.end(), reply->begin(), reply->end());
                continue;
            }
            // The grant itself is refused, so the remaining calendars are not asked. The mark
            // makes the check after the loop skip this account, and the pruning below drops its
            // cache.
            if (reply.error().is(CalendarError::Kind::tokenExpired)) {
                setState([&] {
                    reconnectAccountIDs_.insert(grantId);
                    accountErrors_[grantId] = QStringLiteral("Calendar access expired. Reconnect this account.");
                });
                reportError(reply.error().error, QStringLiteral("calendar.grant_dead"));
                break;
            }
            // The other calendars are still asked; if several fail, the last one's message is
            // shown.
            failed = true;
            message = QStringLiteral("Could not load events: ") + reply.error().description();
        }
        if (findAccount(grantId) == nullptr || reconnectAccountIDs_.contains(grantId)) continue;

        // Declined is read from the whole attendee list; what is kept is held to its bounds.
        std::erase_if(accountEvents, [&](const CalendarEvent& event) { return event.isDeclined(account.email); });
        for (CalendarEvent& event : accountEvents) cuts.bound(event);
        // One failed calendar sets the whole account back to its last complete list. If A returns
        // 5 events and B times out, those 5 are left out and the cache is not overwritten, so a
        // partial read never replaces a full one.
        if (failed) {
            const auto last = lastSuccessfulEventsByAccount_.constFind(grantId);
            if (last != lastSuccessfulEventsByAccount_.constEnd()) collected.insert(collected.end(), last->begin(), last->end());
        } else {
            collected.insert(collected.end(), accountEvents.begin(), accountEvents.end());
            lastSuccessfulEventsByAccount_.insert(grantId, accountEvents);
        }
        setState([&] {
            if (message) {
                accountErrors_[grantId] = *message;
            } else {
                accountErrors_.remove(grantId);
            }
        });
    }

    // Pruned against the live accounts, not the snapshot. erase() returns the next entry, so the
    // iterator advances only where an entry is kept.
    for (auto entry = lastSuccessfulEventsByAccount_.begin(); entry != lastSuccessfulEventsByAccount_.end();) {
        if (isLiveCacheKey(entry.key(), accounts_, reconnectAccountIDs_)) {
            ++entry;
        } else {
            entry = lastSuccessfulEventsByAccount_.erase(entry);
        }
    }
    if (cuts.any()) {
        qCWarning(AppLog::calendar()).noquote()
            << QStringLiteral("Calendar events went past their bounds and were cut: texts %1 (to %2 characters, a "
                              "description to %3), attendee lists %4 (to %5 attendees)")
                   .arg(cuts.texts())
                   .arg(CalendarCuts::kLineLength)
                   .arg(CalendarCuts::kDescriptionLength)
                   .arg(cuts.lists())
                   .arg(CalendarCuts::kMostAttendees);
    }
    // A change made during this pass asked for another one: that pass publishes.
    if (!refreshPending_) {
        events_ = deduplicatedEvents(collected);
        emit eventsChanged();
    }
    updateConnectionState();
    if (!hasAccess_) stopPolling();
}

// Replaces the account's calendars and saves them. Any failure leaves the former calendars in
// place and records an error text.
QCoro::Task<> CalendarService::loadCalendars(QString accountID) {
    if (findAccount(accountID) == nullptr) co_return;
    QPointer<CalendarService> self(this);
    auto listing = proxy_->listCalendars(accountID);
    const CalendarProxyClient::Result<std::vector<NylasCalendar>> calendars = co_await listing;
    if (!self) co_return;
    if (!calendars) {
        setState([&] { accountErrors_[accountID] = QStringLiteral("Could not load calendars: ") + calendars.error().description(); });
        co_return;
    }
    // Looked up only after the reply, because the account may have been removed or moved during
    // the request.
    CalendarAccount* account = findAccount(accountID);
    if (account == nullptr) co_return;
    // Serves twice: to skip saving when nothing changed, and to restore the account when saving
    // fails.
    const CalendarAccount before = *account;
    if (account->enabledCalendarIDs) {
        QSet<QString> loaded;
        for (const NylasCalendar& calendar : *calendars) loaded.insert(calendar.id);
        // Selected calendars that no longer exist drop out: {a, b} against a loaded {b, c} leaves
        // {b}. If nothing is left, the selection stays present and empty and does not fall back to
        // the default.
        account->enabledCalendarIDs = account->enabledCalendarIDs->intersect(loaded);
    }
    account->calendars = *calendars;
    if (*account != before) {
        if (auto saved = saveAccounts(); !saved) {
            setState([&] {
                *findAccount(accountID) = before;
                accountErrors_[accountID] = QStringLiteral("Could not load calendars: ") + saved.error().description();
            });
            co_return;
        }
    }
    setState([&] {
        reconnectAccountIDs_.remove(accountID);
        accountErrors_.remove(accountID);
    });
    updateConnectionState();
}

// Starting again replaces the timer and puts the next poll a full interval from now.
void CalendarService::startPolling() {
    if (!hasAccess_) return;
    stopPolling();
    pollTimer_ = std::make_unique<QTimer>();
    pollTimer_->setSingleShot(true);
    QObject::connect(pollTimer_.get(), &QTimer::timeout, this, &CalendarService::pollTick);
    nextPollAtMs_ = Clock::shared()->monotonicMs() + kPollIntervalSeconds * 1000;
    armPollTimer();
    observeWake();
}

// A null pollTimer_ is the mark of stopped polling that pollTick() tests.
void CalendarService::stopPolling() {
    pollTimer_.reset();
    QObject::disconnect(wakeObserver_);
    wakeObserver_ = {};
}

void CalendarService::pollTick() {
    if (!pollTimer_) return;
    const qint64 now = Clock::shared()->monotonicMs();
    if (now >= nextPollAtMs_) {
        // Counted from now, so a tick that comes several intervals late causes one fetch and no
        // catching up.
        nextPollAtMs_ = now + kPollIntervalSeconds * 1000;
        // Not awaited: the task runs on by itself, and fetchEvents() keeps it from overlapping
        // another pass.
        QCoro::Task<> fetching = fetchEvents();
        Q_UNUSED(fetching);
        // The pass may have stopped polling.
        if (!pollTimer_) return;
    }
    armPollTimer();
}

void CalendarService::armPollTimer() {
    // The timer is only a reminder: pollTick() reads the clock, so an early firing re-arms.
    const qint64 remainingMs = std::max<qint64>(nextPollAtMs_ - Clock::shared()->monotonicMs(), 0);
    // The extra millisecond keeps the timer from firing just short of the deadline: 5000 ms left
    // arms 5001, an overdue poll arms 1. The wait is capped at one interval. Callers must have a
    // timer in place.
    pollTimer_->start(static_cast<int>(std::min<qint64>(remainingMs + 1, kPollIntervalSeconds * 1000)));
}

void CalendarService::observeWake() {
    // Dropping the earlier connection first keeps one wake from starting two fetches.
    QObject::disconnect(wakeObserver_);
    wakeObserver_ = {};
    if (!wakeMonitor_) return;
    wakeObserver_ = QObject::connect(wakeMonitor_, &SleepWakeMonitor::didWake, this, [this] {
        QCoro::Task<> fetching = fetchEvents();
        Q_UNUSED(fetching);
    });
}

}  // namespace quorix
