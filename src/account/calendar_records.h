#pragma once

#include "calendar/calendar_event.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <vector>

namespace quorix {

// What a code exchange yields: the new grant, its account's address and, when the proxy says,
// its provider.
struct NylasGrant {
    QString grantId;
    QString email;
    std::optional<QString> provider;

    // The proxy's reply object: "grantId" and "email" strings required, "provider" a string,
    // null or absent. The text says what is missing.
    static std::expected<NylasGrant, QString> fromJson(const nlohmann::json& object);

    friend bool operator==(const NylasGrant&, const NylasGrant&) = default;
};

// One calendar of an account, as stored ("id", "name", "isPrimary").
struct NylasCalendar {
    QString id;
    QString name;
    bool isPrimary = false;

    friend bool operator==(const NylasCalendar&, const NylasCalendar&) = default;
};

// One connected calendar account. Equal when grant, address and provider are equal, the
// calendars are equal in order and the selections are both absent or equal as sets.
struct CalendarAccount {
    QString grantId;
    QString email;
    QString provider;
    std::vector<NylasCalendar> calendars;  // in the order the proxy listed them; empty until loaded
    // The user's selection; absent means the default calendar alone, present means exactly these.
    std::optional<QSet<QString>> enabledCalendarIDs;

    // The calendars whose events the refresh reads: the selection when present (even empty);
    // else "primary" without calendars; else the first primary calendar; else the first whose
    // name equals the account's address or "Calendar" (ignoring case); else the first calendar.
    QSet<QString> effectiveCalendarIDs() const;

    friend bool operator==(const CalendarAccount&, const CalendarAccount&) = default;
};

// The accounts list as the keychain item holds it: a compact JSON array with the keys grantId,
// email, provider, calendars and enabledCalendarIDs in this order (the selection left out when
// absent, written as an array).
QByteArray encodeAccounts(const std::vector<CalendarAccount>& accounts);
// The accounts list from that text. Every account needs grantId, email, provider and calendars;
// enabledCalendarIDs may be absent or null. The error text says what did not decode.
std::expected<std::vector<CalendarAccount>, QString> decodeAccounts(const QByteArray& text);

// One event object of the proxy's reply as a CalendarEvent, or nothing when it has no "id"
// string, its "status" is "cancelled", its "when" lacks numeric "start_time" and "end_time", a
// time lies outside 1970 to 2100, or the end comes before the start.
std::optional<CalendarEvent> parseEvent(const nlohmann::json& object);

// The list to publish from all accounts' events: all-day events left out; copies of one meeting
// (same iCalendar UID, or the same trimmed lower-case title, and the same start and end) merged,
// keeping a later copy only when it has more attendees or alone carries a meeting link; sorted by
// start.
std::vector<CalendarEvent> deduplicatedEvents(const std::vector<CalendarEvent>& events);

// The accounts with an older single grant appended (address "Connected calendar" when none was
// stored, provider "unknown", no calendars, no selection) when its identifier is present, not
// empty and not yet an account's grant; otherwise the list unchanged.
std::vector<CalendarAccount> mergingLegacyGrant(std::vector<CalendarAccount> accounts,
                                                const std::optional<QString>& grantId,
                                                const std::optional<QString>& email);

// Whether the cached events under `grantId` survive a refresh: some account has that grant and
// it does not wait for reconnection.
bool isLiveCacheKey(const QString& grantId, const std::vector<CalendarAccount>& accounts,
                    const QSet<QString>& reconnectAccountIDs);

}  // namespace quorix
