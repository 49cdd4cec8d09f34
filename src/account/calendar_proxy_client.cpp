/*
 * Talks to the calendar proxy of the account backend: it gets sign-in addresses, exchanges and
 * revokes grants, and lists calendars and events. The public calls build an address and a body and
 * pass them to send(), which adds the token and turns transfer failures into errors. An HTTP
 * status outside the redirect range comes back as a Reply, and the caller judges it. Both lists go
 * through listPages, which follows cursors in the window's thread and parses each page on the
 * pool. Limits on items, pages and text length bound what a reply can make the client keep.
 */
#include "account/calendar_proxy_client.h"

#include "calendar/calendar_cuts.h"
#include "platform/auth_client/auth_client.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/outside_json.h"
#include "core/pool_task.h"
#include "core/reply_size_limit.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace quorix {

namespace {

using Json = nlohmann::json;

const QString kProxyPath = QStringLiteral("/functions/v1/api/nylas");
// Besides naming the list in messages, this value selects the calendar rules in listPages and
// parsePage; another resource gets the event rules.
const QString kCalendarsResource = QStringLiteral("calendars");

// Query values are percent-encoded whole, so that "+", "&", "=" or "%" in an identifier or a
// cursor reach the proxy as themselves.
void addItem(QUrlQuery& query, const QString& name, const QString& value) {
    // Example: "a+b" is added as "a%2Bb", where a bare "+" could be read as a space.
    query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

CalendarFailure notConfigured() {
    return CalendarError::apiError(QStringLiteral("Calendars need the account service, which is not configured."));
}

CalendarFailure notJson() {
    return CalendarFailure::other({QStringLiteral("JSONDecodingError"), 1,
                                   QStringLiteral("The calendar service's reply could not be read: it is not JSON")});
}

// Keeps at most `most` elements of the top-level "data" array while the text is parsed; the
// elements past them are dropped as soon as each one is read, so a page that holds far more than
// was asked for never holds them all in memory. `sent` counts every element of the array.
auto keepingFirstData(std::size_t most, std::size_t& sent) {
    // In the parser's callback, depth 1 holds the keys of the top-level object and depth 2 the
    // elements of an array under such a key. Returning false drops the element just read. Example
    // with `most` 2 and five elements: the counts 1 and 2 are kept, 3 to 5 are dropped, and `sent`
    // ends at 5. `sent` is held by reference and has to outlive the parse.
    return [most, &sent, inData = false](int depth, Json::parse_event_t event, Json& parsed) mutable {
        // Each top-level key sets the flag again, so elements of arrays under other keys are
        // neither counted nor dropped.
        if (depth == 1 && event == Json::parse_event_t::key) inData = parsed == "data";
        const bool elementEnds = event == Json::parse_event_t::object_end || event == Json::parse_event_t::array_end ||
                                 event == Json::parse_event_t::value;
        if (!inData || depth != 2 || !elementEnds) return true;
        return ++sent <= most;
    };
}

// Values are stored as UTF-8 and escaped by dump(), so a quote or backslash in a value cannot
// break the body.
QByteArray jsonBody(std::initializer_list<std::pair<const char*, QString>> members) {
    Json body = Json::object();
    for (const auto& [name, value] : members) body[name] = value.toStdString();
    return QByteArray::fromStdString(body.dump());
}

}  // namespace

// An HTTP answer as it came. The status may be an error such as 404 or 500; having a Reply does
// not mean that the call succeeded.
struct CalendarProxyClient::Reply {
    int status = 0;
    QByteArray body;
};

// What the pool task hands back for one page. Without a nextCursor the page is the last.
template <typename Item>
struct CalendarProxyClient::Page {
    std::vector<Item> items;
    std::optional<QString> nextCursor;
};

CalendarProxyClient::CalendarProxyClient(CalendarProxyOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Keeps a path that the backend address already has and removes its trailing slashes, so that the
// join has no double one. Example: "/base/" and "/calendars" give
// "/base/functions/v1/api/nylas/calendars".
QUrl CalendarProxyClient::address(const QString& path, const QUrlQuery& query) const {
    QUrl url = options_.backendUrl;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + kProxyPath + path);
    url.setQuery(query);
    return url;
}

QNetworkRequest CalendarProxyClient::makeRequest(const QUrl& url, const std::optional<QString>& token,
                                                 bool hasJsonBody) const {
    QNetworkRequest request(url);
    // A request that runs into this timeout ends as a cancelled or timed-out reply, which send()
    // reports as timedOut.
    request.setTransferTimeout(options_.requestTimeoutMs);
    // The bearer token must never follow a redirect to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The extra certificates are added to the default ones, so hosts accepted by default still
    // are.
    if (!options_.additionalCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(options_.additionalCaCertificates);
        request.setSslConfiguration(ssl);
    }
    if (hasJsonBody) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without a token the request still goes out, with no Authorization header, and the backend's
    // status decides what follows.
    if (token && !token->isEmpty()) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

// Returns an error when there is no usable HTTP answer, when the reply is too large or when it is
// a redirect. The arguments are taken by value because they have to live through the suspensions.
QCoro::Task<CalendarProxyClient::Result<CalendarProxyClient::Reply>> CalendarProxyClient::send(
    QByteArray verb, QUrl url, std::optional<QByteArray> jsonBody) {
    if (!AuthClient::isUsableBaseUrl(options_.backendUrl)) co_return std::unexpected(notConfigured());
    if (!url.isValid()) co_return std::unexpected(CalendarError::of(CalendarError::Kind::invalidResponse));
    QPointer<CalendarProxyClient> self(this);
    // The token is asked afresh for every request.
    std::optional<QString> token;
    if (options_.accessToken) {
        auto looking = options_.accessToken();
        token = co_await looking;
        if (!self) co_return std::unexpected(CalendarError::of(CalendarError::Kind::cancelled));
    }
    QNetworkReply* raw =
        network_.sendCustomRequest(makeRequest(url, token, jsonBody.has_value()), verb, jsonBody.value_or(QByteArray()));
    // The coroutine may resume from the reply's own finished signal, in which Qt does not allow
    // the reply to be deleted directly; deleteLater waits for the event loop.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    const ReplySizeLimit* sizeLimit = ReplySizeLimit::watch(raw);
    co_await raw;
    if (!self) co_return std::unexpected(CalendarError::of(CalendarError::Kind::cancelled));
    // Tested before status and network error, so an oversized reply is reported by its size and
    // its body is not taken for a whole answer.
    if (sizeLimit->exceeded()) {
        co_return std::unexpected(CalendarFailure::other(
            {QStringLiteral("QNetworkReply"), static_cast<qint64>(reply->error()), sizeLimit->errorText()}));
    }

    // The attribute is set only when an HTTP status line arrived, so an invalid one means that the
    // transfer failed or that the answer was not HTTP.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // revokeGrant relies on this kind: it takes an answer without an HTTP status as done,
        // unlike the failed transfers below.
        if (reply->error() == QNetworkReply::NoError) {
            co_return std::unexpected(CalendarError::of(CalendarError::Kind::invalidResponse));
        }
        // Nothing here aborts a request: a cancelled one reached its transfer timeout.
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
            // The stalled connection would take the next request too: the next one connects afresh.
            network_.clearConnectionCache();
            co_return std::unexpected(CalendarError::of(CalendarError::Kind::timedOut));
        }
        co_return std::unexpected(CalendarFailure::other(
            {QStringLiteral("QNetworkReply"), static_cast<qint64>(reply->error()), reply->errorString()}));
    }
    // With the manual policy a redirect arrives here as a finished reply. It becomes an error
    // before a caller could try to read its body as JSON.
    if (status.toInt() >= 300 && status.toInt() < 400) {
        qCWarning(AppLog::calendar()) << "Calendar service answered with a redirect, which is not followed:"
                                      << status.toInt();
        co_return std::unexpected(
            CalendarError::apiError(QStringLiteral("The calendar service answered with a redirect (HTTP %1), which is not "
                                                   "followed")
                                        .arg(status.toInt())));
    }
    co_return Reply{status.toInt(), reply->readAll()};
}

// Asks the proxy for the address at which the user signs in. The redirect address and the state go
// along, so the browser comes back to the waiting listener with a state it can compare.
QCoro::Task<CalendarProxyClient::Result<QUrl>> CalendarProxyClient::authURL(QString provider, QString redirectURI,
                                                                              QString state) {
    auto sending = send("POST", address(QStringLiteral("/auth-url")),
                        jsonBody({{"provider", provider}, {"redirectURI", redirectURI}, {"state", state}}));
    const Result<Reply> reply = co_await sending;
    if (!reply) co_return std::unexpected(reply.error());
    if (auto valid = validateResponse(reply->status, reply->body, QStringLiteral("Calendar auth")); !valid) {
        co_return std::unexpected(valid.error());
    }
    const Json body = parseOutsideJson<Json>(reply->body);
    if (body.is_discarded()) co_return std::unexpected(notJson());
    // One error serves the several ways in which valid JSON can lack a usable address: no object,
    // no "url" string, or an address that fails the checks. A body that is not JSON gets its own
    // error.
    const CalendarError unusable = CalendarError::parseError(QStringLiteral("Could not parse auth URL"));
    if (!body.is_object()) co_return std::unexpected(unusable);
    const auto member = body.find("url");
    if (member == body.end() || !member->is_string()) co_return std::unexpected(unusable);
    // The browser is sent only to a secure address the proxy names.
    const QUrl url(QString::fromStdString(member->get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        co_return std::unexpected(unusable);
    }
    co_return url;
}

// Trades the code from the redirect for a grant. The redirect address has to be the one given to
// authURL.
QCoro::Task<CalendarProxyClient::Result<NylasGrant>> CalendarProxyClient::exchangeToken(QString code,
                                                                                         QString redirectURI) {
    auto sending =
        send("POST", address(QStringLiteral("/exchange-token")), jsonBody({{"code", code}, {"redirectURI", redirectURI}}));
    const Result<Reply> reply = co_await sending;
    if (!reply) co_return std::unexpected(reply.error());
    if (auto valid = validateResponse(reply->status, reply->body, QStringLiteral("Calendar token exchange")); !valid) {
        co_return std::unexpected(valid.error());
    }
    co_return parseGrant(reply->body);
}

// Only the status matters here; the body is not read.
QCoro::Task<CalendarProxyClient::Result<void>> CalendarProxyClient::revokeGrant(QString grantId) {
    auto sending = send("DELETE", address(QStringLiteral("/grant")), jsonBody({{"grantId", grantId}}));
    const Result<Reply> reply = co_await sending;
    if (!reply) {
        // A reply that is not HTTP counts as done; a failed transfer does not.
        if (reply.error().is(CalendarError::Kind::invalidResponse)) co_return Result<void>{};
        co_return std::unexpected(reply.error());
    }
    // 404 means that there is no such grant left to revoke, which is the wanted end state, so
    // repeating a revoke does no harm. A 401 or a 500 is a failure.
    if ((reply->status >= 200 && reply->status < 300) || reply->status == 404) co_return Result<void>{};
    co_return std::unexpected(CalendarError::apiError(QStringLiteral("Grant revoke failed: HTTP %1").arg(reply->status)));
}

// Reads all calendar pages through listPages and then shortens overlong names. The mapping runs on
// a pool thread and works on the element alone.
QCoro::Task<CalendarProxyClient::Result<std::vector<NylasCalendar>>> CalendarProxyClient::listCalendars(QString grantId) {
    QUrlQuery query;
    addItem(query, QStringLiteral("grantId"), grantId);
    addItem(query, QStringLiteral("limit"), QString::number(kPageSize));
    auto listing = listPages<NylasCalendar>(QStringLiteral("/calendars"), query, kCalendarsResource,
                                            [](const Json& element) -> std::optional<NylasCalendar> {
                                                const auto id = element.find("id");
                                                // An element without a string id is left out and the
                                                // rest of the page is kept, since a calendar cannot
                                                // be addressed without its id.
                                                if (id == element.end() || !id->is_string()) return std::nullopt;
                                                // A missing name or primary flag, or one of the
                                                // wrong type, leaves these defaults in place.
                                                NylasCalendar calendar{QString::fromStdString(id->get<std::string>()),
                                                                       QStringLiteral("Calendar"), false};
                                                const auto name = element.find("name");
                                                if (name != element.end() && name->is_string()) {
                                                    calendar.name = QString::fromStdString(name->get<std::string>());
                                                }
                                                const auto primary = element.find("is_primary");
                                                if (primary != element.end() && primary->is_boolean()) {
                                                    calendar.isPrimary = primary->get<bool>();
                                                }
                                                return calendar;
                                            });
    Result<std::vector<NylasCalendar>> calendars = co_await listing;
    if (!calendars) co_return calendars;
    // One tally covers the whole list, so many long names give a single warning with their number.
    CalendarCuts cuts;
    for (NylasCalendar& calendar : *calendars) calendar.name = cuts.bounded(calendar.name);
    if (cuts.any()) {
        qCWarning(AppLog::calendar()).noquote()
            << QStringLiteral("Calendar list held names longer than a line: %1 cut to %2 characters")
                   .arg(cuts.texts())
                   .arg(CalendarCuts::kLineLength);
    }
    co_return calendars;
}

// Reads the events from now until kEventWindowSeconds later. The clock is read once, because a
// start that moved between pages would change the query to which the cursors belong.
QCoro::Task<CalendarProxyClient::Result<std::vector<CalendarEvent>>> CalendarProxyClient::listEvents(QString grantId,
                                                                                                     QString calendarId) {
    // One window for every page of the call.
    const qint64 start = Clock::shared()->now().toSecsSinceEpoch();
    QUrlQuery query;
    addItem(query, QStringLiteral("grantId"), grantId);
    addItem(query, QStringLiteral("calendarId"), calendarId);
    addItem(query, QStringLiteral("start"), QString::number(start));
    addItem(query, QStringLiteral("end"), QString::number(start + kEventWindowSeconds));
    addItem(query, QStringLiteral("limit"), QString::number(kPageSize));
    auto listing = listPages<CalendarEvent>(QStringLiteral("/events"), query, QStringLiteral("events"),
                                            [](const Json& element) { return parseEvent(element); });
    co_return co_await listing;
}

// Collects the items of all pages. It ends at a page without a cursor, at the item limit, at the
// page limit or at an error. `map` turns one element into an item, or into nothing to skip it; it
// runs on a pool thread, so it must not touch the client.
template <typename Item, typename Map>
QCoro::Task<CalendarProxyClient::Result<std::vector<Item>>> CalendarProxyClient::listPages(QString path, QUrlQuery query,
                                                                                           QString resource, Map map) {
    const bool calendars = resource == kCalendarsResource;
    QPointer<CalendarProxyClient> self(this);
    std::vector<Item> items;
    QSet<QString> seenCursors;
    int pagesFollowed = 0;
    std::optional<QString> cursor;
    while (true) {
        // Each round starts from the plain query, so a request carries at most one page token and
        // the first carries none.
        QUrlQuery pageQuery = query;
        if (cursor) addItem(pageQuery, QStringLiteral("page_token"), *cursor);
        auto sending = send("GET", address(path, pageQuery), std::nullopt);
        const Result<Reply> reply = co_await sending;
        if (!reply) co_return std::unexpected(reply.error());
        // A page runs to megabytes: it is read on the pool, not on the window's thread.
        auto reading = runOnPool([status = reply->status, body = reply->body, resource, map]() -> Result<Page<Item>> {
            // The task captures copies and not the client, which may be destroyed while the page
            // is still being parsed.
            const Result<Json> page = parsePage(status, body, resource);
            if (!page) return std::unexpected(page.error());
            Page<Item> read;
            for (const Json& element : (*page)["data"]) {
                if (std::optional<Item> item = map(element)) read.items.push_back(std::move(*item));
            }
            const auto next = page->find("next_cursor");
            // A null, missing or non-string cursor leaves nextCursor empty, which ends the list.
            if (next != page->end() && next->is_string()) read.nextCursor = QString::fromStdString(next->get<std::string>());
            return read;
        });
        Result<Page<Item>> page = co_await reading;
        // The client can vanish during the pool work as well; the next round would use its network
        // manager.
        if (!self) co_return std::unexpected(CalendarError::of(CalendarError::Kind::cancelled));
        if (!page) co_return std::unexpected(page.error());
        const std::size_t most = calendars ? kMostCalendars : kMostEvents;
        // `items` never holds more than `most`, so the subtraction cannot wrap. Example with a
        // limit of 500: 450 held and 200 read give room for 50.
        const std::size_t room = std::min(page->items.size(), most - items.size());
        std::move(page->items.begin(), page->items.begin() + static_cast<std::ptrdiff_t>(room), std::back_inserter(items));
        // A list that fills the limit exactly, with nothing left over and no cursor, is complete
        // and is returned below without a log entry. Going on with the loop therefore means that
        // there is still room.
        if (items.size() == most && (room < page->items.size() || page->nextCursor)) {
            if (calendars) {
                qCWarning(AppLog::calendar()).noquote()
                    << QStringLiteral("Calendar list reached %1 calendars; keeping the first %1").arg(most);
            } else {
                qCCritical(AppLog::calendar()).noquote()
                    << QStringLiteral("Event list reached %1 events; returning fetched events").arg(most);
            }
            co_return items;
        }
        if (!page->nextCursor) co_return items;
        const QString nextCursor = *page->nextCursor;
        // A cursor seen before would lead round the same pages again. Cursors A, B, A fail at the
        // third page, and the items read so far are not returned.
        if (seenCursors.contains(nextCursor)) {
            co_return std::unexpected(CalendarError::parseError(calendars ? QStringLiteral("Repeated calendar page cursor")
                                                                          : QStringLiteral("Repeated event page cursor")));
        }
        seenCursors.insert(nextCursor);
        // pagesFollowed is one less than the number of pages read. With a limit of 3, the third
        // page sees 2 and stops if it still names a next one; a third page without a cursor has
        // already returned as a complete list.
        if (pagesFollowed == kPageLimit - 1) {
            if (calendars) {
                qCCritical(AppLog::calendar()).noquote()
                    << QStringLiteral("Calendar list reached %1 pages; retrying on next poll").arg(kPageLimit);
                // At the page limit a calendar list fails as a whole, whereas an event list
                // returns what it has.
                co_return std::unexpected(CalendarError::apiError(QStringLiteral("Calendar list exceeded page limit")));
            }
            qCCritical(AppLog::calendar()).noquote()
                << QStringLiteral("Event list reached %1 pages; returning fetched events").arg(kPageLimit);
            co_return items;
        }
        ++pagesFollowed;
        cursor = nextCursor;
    }
}

// Status check for the two sign-in calls. `context` begins the message: a 500 whose body has the
// error "busy" gives "Calendar auth failed: busy", and one without readable text gives "Calendar
// auth failed: HTTP 500".
CalendarProxyClient::Result<void> CalendarProxyClient::validateResponse(int status, const QByteArray& body,
                                                                        const QString& context) {
    // Handled before the body is read, so the user is told to sign in whatever text the backend
    // sent.
    if (status == 401) {
        return std::unexpected(
            CalendarError::apiError(context + QStringLiteral(" failed: not signed in — sign in to Quorix and try again")));
    }
    if (status >= 200 && status < 300) return {};
    const QString text = backendErrorText(body).value_or(QStringLiteral("HTTP %1").arg(status));
    return std::unexpected(CalendarError::apiError(context + QStringLiteral(" failed: ") + text));
}

// "error" is preferred to "message". A member that is not a string is passed over, so an "error"
// object still lets a "message" string through.
std::optional<QString> CalendarProxyClient::backendErrorText(const QByteArray& body) {
    const Json json = parseOutsideJson<Json>(body);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    for (const char* name : {"error", "message"}) {
        const auto member = json.find(name);
        if (member != json.end() && member->is_string()) return QString::fromStdString(member->get<std::string>());
    }
    return std::nullopt;
}

// Checks one page and returns its JSON with "data" known to be an array of objects, which
// listPages then reads without further checks. It runs on a pool thread.
CalendarProxyClient::Result<nlohmann::json> CalendarProxyClient::parsePage(int status, const QByteArray& body,
                                                                           const QString& resource) {
    if (resource == kCalendarsResource) {
        // Just 200 is accepted, so a 204 without a list is a failure and not an empty list.
        if (status != 200) return std::unexpected(CalendarError::apiError(QStringLiteral("Calendar list failed: HTTP %1").arg(status)));
    } else if (const auto error = eventsStatusError(status)) {
        return std::unexpected(*error);
    }
    std::size_t sent = 0;
    // The page size was asked for in the query, but the reply need not keep to it, so the limit is
    // applied again while parsing.
    Json json = parseOutsideJson<Json>(body, keepingFirstData(kPageSize, sent));
    if (json.is_discarded()) return std::unexpected(notJson());
    if (sent > kPageSize) {
        qCWarning(AppLog::calendar()).noquote()
            << QStringLiteral("Calendar service sent %1 %2 in one page where %3 were asked for; the first %3 are kept")
                   .arg(sent)
                   .arg(resource)
                   .arg(kPageSize);
    }
    // The type tests come first because contains and the index are used on an object. One kept
    // element that is not an object fails the page, while an empty array passes and gives an empty
    // page.
    const bool usable = json.is_object() && json.contains("data") && json["data"].is_array() &&
                        std::all_of(json["data"].begin(), json["data"].end(), [](const Json& e) { return e.is_object(); });
    if (!usable) return std::unexpected(CalendarError::parseError(QStringLiteral("Could not parse ") + resource));
    return json;
}

// Separates a body that is not JSON from JSON that is not a grant; the second carries the reason
// given by fromJson.
CalendarProxyClient::Result<NylasGrant> CalendarProxyClient::parseGrant(const QByteArray& body) {
    const Json json = parseOutsideJson<Json>(body);
    if (json.is_discarded()) return std::unexpected(notJson());
    auto grant = NylasGrant::fromJson(json);
    if (!grant) return std::unexpected(CalendarFailure::other({QStringLiteral("DecodingError"), 2, grant.error()}));
    // Address and provider are shortened here, before connect() compares the address and saves the
    // account.
    CalendarCuts cuts;
    grant->email = cuts.bounded(grant->email);
    grant->provider = cuts.bounded(grant->provider);
    if (cuts.any()) {
        qCWarning(AppLog::calendar()).noquote()
            << QStringLiteral("Calendar grant held an address or provider longer than a line; cut to %1 characters")
                   .arg(CalendarCuts::kLineLength);
    }
    return *grant;
}

// Event calls treat 401 and 404 alike as expired access, whose text asks the user to reconnect.
// Another status keeps its number: 500 gives "Nylas API error 500".
std::optional<CalendarError> CalendarProxyClient::eventsStatusError(int status) {
    if (status == 200) return std::nullopt;
    if (status == 401 || status == 404) return CalendarError::of(CalendarError::Kind::tokenExpired);
    return CalendarError::apiError(QStringLiteral("Nylas API error %1").arg(status));
}

}  // namespace quorix
