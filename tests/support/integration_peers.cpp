/*
 * Answers requests as three web APIs would, from tables of tokens and issues that a test fills
 * beforehand. Each request arriving at the server goes to answer(), which takes a queued override
 * for the path if there is one and otherwise picks a tool by path and method. The tool's method
 * checks the Authorization header against its own table and builds the JSON reply. Searches are
 * not logged separately: linearSearches() reads them back from the server's recorded requests.
 */
#include "support/integration_peers.h"

namespace quorix::test {

using Json = nlohmann::ordered_json;

IntegrationPeers::IntegrationPeers() {
    // One reply is queued per request, from inside the request's own callback. The callback holds
    // this, so the object must stay at its address while the server runs.
    server_.onRequest([this](const RecordedRequest& request) { server_.enqueue(answer(request)); });
}

void IntegrationPeers::addSlackToken(const QString& token, const QString& user, const QString& team,
                                     const QString& teamURL, std::optional<QByteArray> scopesHeader) {
    // Adding the same token again replaces the earlier account.
    slack_.insert(token, SlackAccount{user, team, teamURL, std::move(scopesHeader)});
}

void IntegrationPeers::addNotionToken(const QString& token, const QString& integrationName) {
    notion_.insert(token, integrationName);
}

void IntegrationPeers::addLinearToken(const QString& token, const QString& viewerName) {
    // The key is the complete header value, so linear() can look it up without parsing:
    // "lin_oauth_abc" is stored as "Bearer lin_oauth_abc", any token without that prefix as it is.
    const QByteArray header = token.startsWith(QLatin1String("lin_oauth_")) ? "Bearer " + token.toUtf8() : token.toUtf8();
    linear_.insert(header, viewerName);
}

QStringList IntegrationPeers::linearSearches() const {
    QStringList searches;
    for (const RecordedRequest& request : server_.requests()) {
        if (request.path != "/graphql") continue;
        const Json body = request.json();
        // Viewer queries carry no "q" and are skipped. Searches that were refused or overridden
        // still count, since this looks at requests and not at replies.
        if (body.contains("variables") && body["variables"].contains("q")) {
            searches << QString::fromStdString(body["variables"]["q"].get<std::string>());
        }
    }
    return searches;
}

ScriptedReply IntegrationPeers::answer(const RecordedRequest& request) {
    // Overrides come before the method and token checks, so they also answer requests that would
    // be refused. They are used up in the order they were added; an emptied list falls through to
    // the tool's own answer.
    if (auto it = overrides_.find(request.path); it != overrides_.end() && !it->empty()) {
        ScriptedReply reply = it->front();
        it->erase(it->begin());
        return reply;
    }
    if (request.path == "/api/auth.test" && request.method == "POST") return slack(request);
    if (request.path == "/v1/users/me" && request.method == "GET") return notion(request);
    if (request.path == "/graphql" && request.method == "POST") return linear(request);
    return ScriptedReply::json(Json{{"message", "not found"}}, 404);
}

ScriptedReply IntegrationPeers::slack(const RecordedRequest& request) const {
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    // 7 is the length of "Bearer ". A missing header or another scheme leaves the token empty,
    // which is reported as "not_authed", while an unknown token is "invalid_auth".
    const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    const auto account = slack_.constFind(token);
    // Slack answers a refused token with status 200 and "ok": false.
    if (token.isEmpty() || account == slack_.constEnd()) {
        return ScriptedReply::json(Json{{"ok", false}, {"error", token.isEmpty() ? "not_authed" : "invalid_auth"}});
    }
    ScriptedReply reply = ScriptedReply::json(Json{{"ok", true},
                                                   {"url", account->teamURL.toStdString()},
                                                   {"team", account->team.toStdString()},
                                                   {"user", account->user.toStdString()},
                                                   {"team_id", "T0001"},
                                                   {"user_id", "U0001"}});
    // No value means no header at all; an empty byte array still sends the header, with nothing in
    // it.
    if (account->scopes) reply.headers.append({"X-OAuth-Scopes", *account->scopes});
    return reply;
}

ScriptedReply IntegrationPeers::notion(const RecordedRequest& request) const {
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    const auto name = notion_.constFind(token);
    // The version is checked before the token, so a request lacking both gets 400 and not 401.
    if (request.header("Notion-Version").value_or(QByteArray()).isEmpty()) {
        return ScriptedReply::json(Json{{"object", "error"}, {"status", 400}, {"code", "missing_version"},
                                        {"message", "Notion-Version header failed validation."}},
                                   400);
    }
    if (name == notion_.constEnd()) {
        return ScriptedReply::json(Json{{"object", "error"}, {"status", 401}, {"code", "unauthorized"},
                                        {"message", "API token is invalid."}},
                                   401);
    }
    return ScriptedReply::json(Json{{"object", "user"}, {"id", "b1c2"}, {"name", name->toStdString()}, {"type", "bot"},
                                    {"bot", Json::object()}});
}

ScriptedReply IntegrationPeers::linear(const RecordedRequest& request) const {
    // The whole header must match, so a personal key sent with "Bearer " in front is refused.
    // Refusals here have status 400, unlike Notion's 401.
    const auto viewer = linear_.constFind(request.header("Authorization").value_or(QByteArray()));
    if (viewer == linear_.constEnd()) {
        return ScriptedReply::json(
            Json{{"errors", Json::array({Json{{"message", "Authentication required, not authenticated"},
                                              {"extensions", Json{{"code", "AUTHENTICATION_ERROR"}}}}})}},
            400);
    }
    const Json body = request.json();
    const std::string query = body.value("query", "");
    // A plain substring test, made first: a query that mentions both viewer and issueSearch gets
    // the viewer reply and no issues.
    if (query.find("viewer") != std::string::npos) {
        return ScriptedReply::json(
            Json{{"data", Json{{"viewer", Json{{"id", "v1"}, {"name", viewer->toStdString()}, {"email", "v@example.com"}}}}}});
    }
    if (query.find("issueSearch") == std::string::npos || !body.contains("variables") || !body["variables"].contains("q")) {
        return ScriptedReply::json(Json{{"errors", Json::array({Json{{"message", "Unknown query"}}})}}, 400);
    }
    // An empty "q" is contained in every string, so it matches all issues.
    const QString q = QString::fromStdString(body["variables"]["q"].get<std::string>());
    Json nodes = Json::array();
    for (const PeerIssue& issue : issues_) {
        // Linear's search matches identifiers and titles loosely; at most 10 come back.
        if (!issue.identifier.contains(q, Qt::CaseInsensitive) && !issue.title.contains(q, Qt::CaseInsensitive)) continue;
        // Checked after the match, so only matching issues count: of 12 matches, the first 10 in
        // the order they were added are returned.
        if (nodes.size() == 10) break;
        nodes.push_back(Json{{"id", ("id-" + issue.identifier).toStdString()},
                             {"identifier", issue.identifier.toStdString()},
                             {"title", issue.title.toStdString()},
                             {"url", issue.url.toStdString()},
                             {"state", Json{{"name", issue.stateName.toStdString()}}},
                             {"assignee", nullptr}});
    }
    // Only successful searches are delayed; viewer replies and errors above return without it.
    return ScriptedReply::json(Json{{"data", Json{{"issueSearch", Json{{"nodes", nodes}}}}}}).delayed(linearSearchDelayMs_);
}

}  // namespace quorix::test
