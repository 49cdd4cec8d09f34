/*
 * Stands in for the calendar proxy, letting a test walk the whole connection flow without a real
 * provider. Each request goes first to the optional hook and then to the built-in routing. A
 * sign-in address leads to a one-time code, the code is exchanged for the grant prepared
 * beforehand, and that grant then supplies the calendars and events, page by page. A test must
 * therefore prepare a grant before the exchange and have its bearer token accepted before any API
 * call.
 */
#include "support/calendar_proxy_server.h"

namespace quorix::test {

namespace {

using Json = nlohmann::ordered_json;

// Stripped from incoming paths and put in front of the sign-in address, so that the address handed
// out leads back to the "/authorize" branch.
const QString kPrefix = QStringLiteral("/functions/v1/api/nylas");

ScriptedReply error(int status, const char* text) { return ScriptedReply::json(Json{{"error", text}}, status); }

std::string field(const Json& body, const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : std::string();
}

}  // namespace

Json proxyEvent(const QString& id, const QString& title, qint64 start, qint64 end, Json extra) {
    Json event{{"id", id.toStdString()}, {"title", title.toStdString()}, {"when", Json{{"start_time", start}, {"end_time", end}}}};
    // Extra members are written last and replace defaults of the same name: an extra "when"
    // overrides the start and end given.
    for (auto& [key, value] : extra.items()) event[key] = value;
    return event;
}

CalendarProxyServer::CalendarProxyServer(QObject* parent) : QObject(parent) {
    server_.setResponder([this](const RecordedRequest& request) {
        if (hook_) {
            // An empty result falls through to the normal routing. A reply from the hook skips it,
            // so codes and grants stay as they were.
            if (std::optional<ScriptedReply> reply = hook_(request)) return *reply;
        }
        return respond(request);
    });
}

bool CalendarProxyServer::start() {
    return server_.start();
}

// A grant still waiting is replaced. The returned reference points into the waiting slot and is
// valid only until the exchange copies the grant out and clears the slot; later changes go through
// grant().
CalendarProxyServer::Grant& CalendarProxyServer::setNextGrant(const QString& grantId, const QString& email,
                                                               const QString& provider) {
    nextGrant_ = {grantId, Grant{email, provider, Json::array(), {}}};
    return nextGrant_->second;
}

QString CalendarProxyServer::proxyPath(const RecordedRequest& request) {
    QString path = QString::fromUtf8(request.path);
    if (const qsizetype mark = path.indexOf(u'?'); mark >= 0) path.truncate(mark);
    // The query is already cut off here. A path without the prefix is returned whole.
    if (path.startsWith(kPrefix)) path.remove(0, kPrefix.size());
    return path;
}

QUrlQuery CalendarProxyServer::query(const RecordedRequest& request) {
    const qsizetype mark = request.path.indexOf('?');
    return mark < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(request.path.mid(mark + 1)));
}

QList<RecordedRequest> CalendarProxyServer::requestsTo(const QString& path) const {
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : server_.requests()) {
        if (proxyPath(request) == path) found.append(request);
    }
    return found;
}

ScriptedReply CalendarProxyServer::page(const Json& items, const QUrlQuery& query) const {
    // The page token is simply the index of the first item wanted; a missing or non-numeric one
    // reads as 0.
    const int offset = query.hasQueryItem(QStringLiteral("page_token"))
                           ? query.queryItemValue(QStringLiteral("page_token"), QUrl::FullyDecoded).toInt()
                           : 0;
    Json data = Json::array();
    // An offset at or past the end yields an empty list and no cursor.
    for (int index = offset; index < static_cast<int>(items.size()) && index < offset + pageSize_; ++index) {
        data.push_back(items[static_cast<std::size_t>(index)]);
    }
    Json body{{"data", data}};
    // Present only while items remain: five items at page size 2 give the cursors "2" and "4", and
    // the third page has none.
    if (offset + pageSize_ < static_cast<int>(items.size())) body["next_cursor"] = std::to_string(offset + pageSize_);
    return ScriptedReply::json(body);
}

ScriptedReply CalendarProxyServer::respond(const RecordedRequest& request) {
    const QString path = proxyPath(request);
    const QUrlQuery parameters = query(request);
    // Handled before the bearer check, because the browser that opens this address sends no token.
    if (request.method == "GET" && path == QLatin1String("/authorize")) {
        // The browser's visit: the provider's sign-in is over at once.
        const QString code = QStringLiteral("code-%1").arg(++serial_);
        issuedCodes_.insert(code);
        QUrl redirect(parameters.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded));
        // Built from empty, so a query already in the redirect address is replaced by the code and
        // state.
        QUrlQuery redirectQuery;
        redirectQuery.addQueryItem(QStringLiteral("code"), code);
        // Encoding the decoded state again keeps its special characters inside the value: "a&b"
        // travels as "a%26b" and does not split into two parameters.
        redirectQuery.addQueryItem(QStringLiteral("state"),
                                   QString::fromLatin1(QUrl::toPercentEncoding(
                                       parameters.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded))));
        redirect.setQuery(redirectQuery);
        ScriptedReply reply = ScriptedReply::raw(302, {});
        reply.headers.append({"Location", redirect.toEncoded()});
        return reply;
    }

    const QByteArray authorization = request.header("authorization").value_or(QByteArray());
    const QString token = QString::fromUtf8(authorization.mid(7));
    // The check function is asked on each request whose token is not in the fixed set, so a token
    // it stops passing is refused from the next call on.
    if (!authorization.startsWith("Bearer ") || !(tokens_.contains(token) || (tokenCheck_ && tokenCheck_(token)))) {
        return error(401, "unauthorized");
    }
    // Parsing does not throw. GET calls with an empty body go on as usual, and the other calls see
    // empty fields.
    const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (request.method == "POST" && path == QLatin1String("/auth-url")) {
        QUrl url = server_.baseUrl();
        url.setPath(kPrefix + QStringLiteral("/authorize"));
        QUrlQuery authorizeQuery;
        // "redirectURI" in the body becomes "redirect" in the address, the name the authorize
        // branch reads; the other two keep theirs.
        for (const char* name : {"redirectURI", "state", "provider"}) {
            authorizeQuery.addQueryItem(name == std::string("redirectURI") ? QStringLiteral("redirect") : QString::fromLatin1(name),
                                        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(field(body, name)))));
        }
        url.setQuery(authorizeQuery);
        return ScriptedReply::json(Json{{"url", url.toString(QUrl::FullyEncoded).toStdString()}});
    }
    if (request.method == "POST" && path == QLatin1String("/exchange-token")) {
        const QString code = QString::fromStdString(field(body, "code"));
        // The order matters: an unknown code leaves the prepared grant waiting, while a known code
        // is spent even when no grant is prepared.
        if (!issuedCodes_.remove(code) || !nextGrant_) return error(400, "invalid code");
        // This binds to a copy, so both names stay valid after the slot is cleared on the next
        // line.
        const auto [grantId, grant] = *nextGrant_;
        nextGrant_.reset();
        grants_.insert(grantId, grant);
        Json reply{{"grantId", grantId.toStdString()}, {"email", grant.email.toStdString()}};
        // Left out when empty, which lets a test cover a reply that names no provider.
        if (!grant.provider.isEmpty()) reply["provider"] = grant.provider.toStdString();
        return ScriptedReply::json(reply);
    }
    if (request.method == "DELETE" && path == QLatin1String("/grant")) {
        const QString grantId = QString::fromStdString(field(body, "grantId"));
        // Recorded before the lookup, so revokedGrants() also lists ids that were unknown and got
        // a 404.
        revoked_.append(grantId);
        if (!grants_.remove(grantId)) return error(404, "grant not found");
        return ScriptedReply::json(Json{{"ok", true}});
    }
    const QString grantId = parameters.queryItemValue(QStringLiteral("grantId"), QUrl::FullyDecoded);
    if (request.method == "GET" && (path == QLatin1String("/calendars") || path == QLatin1String("/events"))) {
        // This check has to come before the subscript below, which would insert an empty grant for
        // an unknown id.
        if (!grants_.contains(grantId)) return error(404, "grant not found");
        const Grant& grant = grants_[grantId];
        if (path == QLatin1String("/calendars")) return page(grant.calendars, parameters);
        const QString calendarId = parameters.queryItemValue(QStringLiteral("calendarId"), QUrl::FullyDecoded);
        // A calendar with no stored events gives an empty page, not an error.
        return page(grant.eventsByCalendar.value(calendarId, Json::array()), parameters);
    }
    return error(404, "no such call");
}

}  // namespace quorix::test
