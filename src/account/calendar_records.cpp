/*
 * Checks and converts JSON into account, calendar, grant and event records, writes the accounts
 * back to text, and decides which events and cached accounts count. Small readers test each
 * member's presence and type before anything is taken from it, and the decoders build on them.
 * Strictness differs by purpose: one malformed calendar or account fails the whole accounts list,
 * while an unusable event yields nothing for itself alone. Merging works on events that are
 * already parsed and relies on the times being real instants. No state is kept between calls; each
 * result depends on the arguments alone.
 */
#include "account/calendar_records.h"

#include "core/outside_json.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quorix {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Missing, null and non-text members all come back as nothing, and so does any lookup in a value
// that is not an object. A caller that must tell these cases apart has to look the member up
// itself. An empty string counts as present.
std::optional<QString> stringMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The pointer leads into `object` itself, so it is good only while that value lives unchanged.
const Json* objectMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_object()) return nullptr;
    return &*found;
}

// The instants an event's times may take, in seconds since 1970 (1970-01-01 to 2100-01-01, UTC).
// Nothing outside them is a meeting of the next 24 hours, and a number far enough out does not
// even fit a time in milliseconds.
constexpr double kEarliestEventSeconds = 0;
constexpr double kLatestEventSeconds = 4'102'444'800;

// Whole and fractional seconds are both accepted: 1700000000.5 becomes 1700000000500 ms. A number
// written as text gives nothing.
std::optional<QDateTime> instantMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double seconds = found->get<double>();
    // The range is tested before the conversion because a double too large for a 64-bit integer
    // has no defined result there. The negated form also turns away NaN, which fails both
    // comparisons. The upper bound is exclusive: 4102444799 passes, 4102444800 does not.
    if (!(seconds >= kEarliestEventSeconds && seconds < kLatestEventSeconds)) return std::nullopt;
    // Rounding, not truncation: 1.005 * 1000.0 lands just below 1005 in a double, and a plain cast
    // would lose that millisecond.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

std::expected<NylasCalendar, QString> decodeCalendar(const Json& object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("a calendar is not an object"));
    const auto id = stringMember(object, "id");
    const auto name = stringMember(object, "name");
    const auto primary = object.find("isPrimary");
    // There are no defaults here: an isPrimary given as 1 or "true" is refused just like a missing
    // one.
    if (!id || !name || primary == object.end() || !primary->is_boolean()) {
        return std::unexpected(QStringLiteral("a calendar lacks id, name or isPrimary"));
    }
    return NylasCalendar{*id, *name, primary->get<bool>()};
}

// Stops at the first problem and returns its text; the half-filled account is dropped with it.
std::expected<CalendarAccount, QString> decodeAccount(const Json& object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("an account is not an object"));
    CalendarAccount account;
    const auto grantId = stringMember(object, "grantId");
    const auto email = stringMember(object, "email");
    const auto provider = stringMember(object, "provider");
    if (!grantId || !email || !provider) return std::unexpected(QStringLiteral("an account lacks grantId, email or provider"));
    account.grantId = *grantId;
    account.email = *email;
    account.provider = *provider;
    const auto calendars = object.find("calendars");
    if (calendars == object.end() || !calendars->is_array()) {
        return std::unexpected(QStringLiteral("an account lacks its calendars"));
    }
    for (const Json& element : *calendars) {
        auto calendar = decodeCalendar(element);
        if (!calendar) return std::unexpected(calendar.error());
        account.calendars.push_back(std::move(*calendar));
    }
    // Absent and null both leave the selection unset, which means the default calendar. An empty
    // array gives a present but empty set, which means no calendars at all, so the two must not be
    // folded together.
    const auto selection = object.find("enabledCalendarIDs");
    if (selection != object.end() && !selection->is_null()) {
        if (!selection->is_array()) return std::unexpected(QStringLiteral("a calendar selection is not an array"));
        QSet<QString> ids;
        for (const Json& id : *selection) {
            if (!id.is_string()) return std::unexpected(QStringLiteral("a calendar selection holds a non-text id"));
            ids.insert(QString::fromStdString(id.get<std::string>()));
        }
        account.enabledCalendarIDs = std::move(ids);
    }
    return account;
}

// Two events are copies of one meeting when these keys are equal. Without a UID, " Standup " from
// 1700000000 to 1700000900 gives "standup|1700000000000|1700000900000". The times stay in the key
// even with a UID, so occurrences of a repeating meeting that share one UID are not merged.
QString mergeKey(const CalendarEvent& event) {
    const QString identity = event.icalUID ? *event.icalUID : event.title.trimmed().toLower();
    return identity + QLatin1Char('|') + QString::number(event.startDate.toMSecsSinceEpoch()) + QLatin1Char('|') +
           QString::number(event.endDate.toMSecsSinceEpoch());
}

}  // namespace

std::expected<NylasGrant, QString> NylasGrant::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::unexpected(QStringLiteral("The grant reply is not an object"));
    const auto grantId = stringMember(object, "grantId");
    const auto email = stringMember(object, "email");
    if (!grantId) return std::unexpected(QStringLiteral("The grant reply has no grantId text"));
    if (!email) return std::unexpected(QStringLiteral("The grant reply has no email text"));
    // Looked up directly because stringMember() would report a number and a null alike as nothing,
    // and only the null may pass.
    const auto provider = object.find("provider");
    if (provider != object.end() && !provider->is_null() && !provider->is_string()) {
        return std::unexpected(QStringLiteral("The grant reply's provider is not text"));
    }
    return NylasGrant{*grantId, *email, stringMember(object, "provider")};
}

QSet<QString> CalendarAccount::effectiveCalendarIDs() const {
    // Returned even when empty: the refresh then asks for no calendar, and the account counts as
    // read with no events.
    if (enabledCalendarIDs) return *enabledCalendarIDs;
    if (calendars.empty()) return {QStringLiteral("primary")};
    // The flag is searched through the whole list before names are considered, so a primary "Work"
    // in second place wins over a plain "Calendar" in first.
    for (const NylasCalendar& calendar : calendars) {
        if (calendar.isPrimary) return {calendar.id};
    }
    for (const NylasCalendar& calendar : calendars) {
        if (calendar.name.compare(email, Qt::CaseInsensitive) == 0 ||
            calendar.name.compare(QStringLiteral("Calendar"), Qt::CaseInsensitive) == 0) {
            return {calendar.id};
        }
    }
    return {calendars.front().id};
}

QByteArray encodeAccounts(const std::vector<CalendarAccount>& accounts) {
    // Made an array explicitly: a default-constructed value would be written as null when there
    // are no accounts, and decodeAccounts() refuses null. The ordered type keeps the keys in
    // insertion order, where the plain one would sort them.
    OrderedJson list = OrderedJson::array();
    for (const CalendarAccount& account : accounts) {
        OrderedJson calendars = OrderedJson::array();
        for (const NylasCalendar& calendar : account.calendars) {
            calendars.push_back(OrderedJson{{"id", calendar.id.toStdString()},
                                            {"name", calendar.name.toStdString()},
                                            {"isPrimary", calendar.isPrimary}});
        }
        OrderedJson object{{"grantId", account.grantId.toStdString()},
                           {"email", account.email.toStdString()},
                           {"provider", account.provider.toStdString()},
                           {"calendars", std::move(calendars)}};
        // An empty selection is written as [] and an absent one leaves the key out, so both read
        // back as they were.
        if (account.enabledCalendarIDs) {
            QStringList ids = account.enabledCalendarIDs->values();
            ids.sort();  // a set: any order reads back the same; a fixed one keeps saves comparable
            OrderedJson selection = OrderedJson::array();
            for (const QString& id : ids) selection.push_back(id.toStdString());
            object["enabledCalendarIDs"] = std::move(selection);
        }
        list.push_back(std::move(object));
    }
    return QByteArray::fromStdString(list.dump());
}

std::expected<std::vector<CalendarAccount>, QString> decodeAccounts(const QByteArray& text) {
    const Json list = parseOutsideJson<Json>(text);
    // Text that did not parse arrives as a discarded value; testing it first keeps its error apart
    // from that of valid JSON with the wrong shape.
    if (list.is_discarded()) return std::unexpected(QStringLiteral("not JSON"));
    if (!list.is_array()) return std::unexpected(QStringLiteral("not a JSON array"));
    std::vector<CalendarAccount> accounts;
    for (const Json& element : list) {
        auto account = decodeAccount(element);
        if (!account) return std::unexpected(account.error());
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

// Only the id and the times are required. Optional members of the wrong type are treated as absent
// and do not cost the event.
std::optional<CalendarEvent> parseEvent(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    CalendarEvent event;
    const auto id = stringMember(object, "id");
    if (!id) return std::nullopt;
    event.id = *id;
    // An absent status never equals the text, so such an event is kept. The comparison is
    // case-sensitive.
    if (stringMember(object, "status") == QStringLiteral("cancelled")) return std::nullopt;
    event.title = stringMember(object, "title").value_or(QStringLiteral("Untitled"));
    const Json* when = objectMember(object, "when");
    if (when == nullptr) return std::nullopt;
    const auto start = instantMember(*when, "start_time");
    const auto end = instantMember(*when, "end_time");
    // An event that ends at its very start is kept; only an earlier end is refused.
    if (!start || !end || *end < *start) return std::nullopt;
    event.startDate = *start;
    event.endDate = *end;

    const auto participants = object.find("participants");
    // The attendee list is taken only if all its elements are objects: one stray number leaves the
    // event without attendees. An object that merely lacks an email is skipped alone, so two
    // entries of which one has no email give one attendee.
    if (participants != object.end() && participants->is_array() &&
        std::all_of(participants->begin(), participants->end(), [](const Json& element) { return element.is_object(); })) {
        for (const Json& participant : *participants) {
            const auto email = stringMember(participant, "email");
            if (!email) continue;
            event.attendees.push_back({*email, stringMember(participant, "name"), stringMember(participant, "status")});
        }
    }
    if (const Json* conferencing = objectMember(object, "conferencing")) {
        if (const Json* details = objectMember(*conferencing, "details")) event.meetLink = stringMember(*details, "url");
    }
    event.location = stringMember(object, "location");
    event.description = stringMember(object, "description");
    event.icalUID = stringMember(object, "ical_uid");
    return event;
}

std::vector<CalendarEvent> deduplicatedEvents(const std::vector<CalendarEvent>& events) {
    std::vector<CalendarEvent> kept;
    // Holds positions in `kept`, not pointers, because push_back may move the elements.
    std::unordered_map<QString, std::size_t> indexByKey;
    for (const CalendarEvent& event : events) {
        if (event.isAllDay) continue;
        const QString key = mergeKey(event);
        const auto found = indexByKey.find(key);
        if (found == indexByKey.end()) {
            indexByKey.emplace(key, kept.size());
            kept.push_back(event);
            continue;
        }
        CalendarEvent& current = kept[found->second];
        // The copy is replaced whole; fields of the two are not combined. A kept copy with 2
        // attendees and no link gives way to a later one with 1 attendee and a link. On a tie the
        // earlier copy stays, so the order of the input matters.
        if (event.attendees.size() > current.attendees.size() || (!current.meetLink && event.meetLink)) current = event;
    }
    // Comes last, since sorting makes the stored positions stale.
    sortByStart(kept);
    return kept;
}

std::vector<CalendarAccount> mergingLegacyGrant(std::vector<CalendarAccount> accounts,
                                                const std::optional<QString>& grantId,
                                                const std::optional<QString>& email) {
    if (!grantId || grantId->isEmpty()) return accounts;
    // Matching by grant alone makes a repeated call harmless: the account appended the first time
    // is found the second time.
    const bool known = std::any_of(accounts.begin(), accounts.end(),
                                   [&](const CalendarAccount& account) { return account.grantId == *grantId; });
    if (known) return accounts;
    accounts.push_back({*grantId, email.value_or(QStringLiteral("Connected calendar")), QStringLiteral("unknown"), {},
                        std::nullopt});
    return accounts;
}

bool isLiveCacheKey(const QString& grantId, const std::vector<CalendarAccount>& accounts,
                    const QSet<QString>& reconnectAccountIDs) {
    // The reconnect mark wins over being listed, so an account that waits for reconnection loses
    // its cached events at the next pruning.
    if (reconnectAccountIDs.contains(grantId)) return false;
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const CalendarAccount& account) { return account.grantId == grantId; });
}

}  // namespace quorix
