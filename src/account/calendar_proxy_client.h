#pragma once

#include "account/calendar_error.h"
#include "account/calendar_records.h"
#include "calendar/calendar_event.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace quorix {

// What the proxy client is made with.
struct CalendarProxyOptions {
    QUrl backendUrl;  // the hosted backend; the proxy lives under "/functions/v1/api/nylas"
    QList<QSslCertificate> additionalCaCertificates;  // trusted besides the system's (test servers)
    // The user's backend access token, asked afresh for every request and every page.
    std::function<QCoro::Task<std::optional<QString>>()> accessToken;
    // A request that transfers nothing for this long fails as timed out.
    int requestTimeoutMs = 60000;
};

// The client of the backend's calendar proxy: the authorisation address, the code exchange, the
// grant revocation and the two paged lists (calendars, events). Every request carries
// "Authorization: Bearer <token>" when a token is at hand and a 60-s transfer timeout (a stalled
// transfer fails as timedOut); list requests run one page after another, at most 20 pages of 200.
// What comes back stays within what was asked for: a page's elements past the 200 asked for are
// dropped while it is parsed, an event list ends at 1,000 events and a calendar list at 200
// calendars, and each page is parsed on the thread pool, never on the window's thread. A calendar's
// name and the grant's address are cut to a line (CalendarCuts), and a list that had any cut logs
// it once.
// A backend address the auth client would not use (none, the placeholder, plain http to another
// computer) is refused before the token is even read, and redirects are never followed: the
// bearer token goes to the backend only, and a 3xx answer is a failure. Main thread only.
class CalendarProxyClient : public QObject {
    Q_OBJECT

public:
    template <typename T>
    using Result = std::expected<T, CalendarFailure>;

    static constexpr int kPageLimit = 20;
    // The elements asked for in one page, and the most kept of any page.
    static constexpr std::size_t kPageSize = 200;
    // The events one list keeps: five full pages. The list covers 24 hours, in which a day of
    // back-to-back quarter-hour meetings has 96; a list that goes on is not a calendar a person
    // follows, and the first 1,000 of its events are more than meeting detection could use.
    static constexpr std::size_t kMostEvents = 1000;
    // The calendars one list keeps: a person follows tens of calendars.
    static constexpr std::size_t kMostCalendars = 200;
    static constexpr qint64 kEventWindowSeconds = 86400;

    explicit CalendarProxyClient(CalendarProxyOptions options, QObject* parent = nullptr);

    // The address the browser opens to connect an account; only an https address is accepted.
    QCoro::Task<Result<QUrl>> authURL(QString provider, QString redirectURI, QString state);
    QCoro::Task<Result<NylasGrant>> exchangeToken(QString code, QString redirectURI);
    // Succeeds on 2xx and on 404 (the grant is already gone).
    QCoro::Task<Result<void>> revokeGrant(QString grantId);
    QCoro::Task<Result<std::vector<NylasCalendar>>> listCalendars(QString grantId);
    // The events of one calendar from now to 24 hours later, in reply order.
    QCoro::Task<Result<std::vector<CalendarEvent>>> listEvents(QString grantId, QString calendarId);

    // The status check of the two POST calls: 401 is "<context> failed: not signed in — sign in to
    // Quorix and try again"; 2xx passes; any other status "<context> failed: " and the body's
    // error text, else "HTTP <status>".
    static Result<void> validateResponse(int status, const QByteArray& body, const QString& context);
    // The body's "error" string, else its "message" string, else nothing.
    static std::optional<QString> backendErrorText(const QByteArray& body);
    // One list page's status check and decoding; `resource` is "calendars" or "events". The
    // page's "data" keeps its first kPageSize elements: the rest are dropped while it is read
    // (logged). Any thread.
    static Result<nlohmann::json> parsePage(int status, const QByteArray& body, const QString& resource);
    // The grant in the body of a successful code exchange.
    static Result<NylasGrant> parseGrant(const QByteArray& body);
    // The event list's status mapping: nothing for 200, tokenExpired for 401 and 404, else
    // "Nylas API error <status>".
    static std::optional<CalendarError> eventsStatusError(int status);

private:
    struct Reply;
    // One list page read: its usable items and the cursor of the next page.
    template <typename Item>
    struct Page;

    // The proxy address of `path` ("/auth-url", "/events", ...) with `query`.
    QUrl address(const QString& path, const QUrlQuery& query = {}) const;
    QNetworkRequest makeRequest(const QUrl& url, const std::optional<QString>& token, bool hasJsonBody) const;
    QCoro::Task<Result<Reply>> send(QByteArray verb, QUrl url, std::optional<QByteArray> jsonBody);
    template <typename Item, typename Map>
    QCoro::Task<Result<std::vector<Item>>> listPages(QString path, QUrlQuery query, QString resource, Map map);

    CalendarProxyOptions options_;
    QNetworkAccessManager network_;
};

}  // namespace quorix
