/*
 * Turns tokens and search text into HTTP requests for Slack, Notion and Linear, and turns the
 * replies into verification results, issue records or typed errors, without sending anything
 * itself. The request builders give a path, which IntegrationEndpoints::address joins to the
 * tool's base, taken from settings or the built-in default. The verification readers judge a token
 * by the JSON body, while the issue search must pass checkHTTPResponse first. No state is kept
 * between calls, and a missing or mistyped JSON member leads to a fallback or an error.
 */
#include "integrations/integration_wire.h"

#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/outside_json.h"
#include "intelligence/provider_endpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace quorix {
namespace {

// These beginnings decide whether a token has an accepted form; kLinearOAuth also selects the
// authorization scheme in linearAuthorization, so changing it affects requests as well as the form
// test.
const QLatin1String kSlackBot("xoxb-");
const QLatin1String kSlackUser("xoxp-");
const QLatin1String kNotionOlder("secret_");
const QLatin1String kNotionCurrent("ntn_");
const QLatin1String kLinearPersonal("lin_api_");
const QLatin1String kLinearOAuth("lin_oauth_");

// A setting that is absent or blank leaves the built-in host in place. A value is taken over
// unchecked; address() decides later whether it may be used.
void override(QUrl& target, IntegrationPlatform platform) {
    const QString value = AppSettings::read(SettingsKeys::integrationBaseURL(rawValue(platform))).trimmed();
    if (!value.isEmpty()) target = QUrl(value);
}

// Gives none both for a syntax error and for well-formed JSON whose root is an array, so callers
// can read members without a further check of the root.
std::optional<QJsonObject> jsonObject(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = parseOutsideJsonDocument(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// An absent member, a null and a number all give none, but an empty string counts as present. A
// caller's value_or fallback therefore does not replace "".
std::optional<QString> text(const QJsonObject& object, const char* member) {
    const QJsonValue value = object.value(QLatin1String(member));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QByteArray bearer(const QString& token) {
    return QByteArrayLiteral("Bearer ") + token.toUtf8();
}

// Works on its own copy. The scope lists come out of a QSet, whose iteration order is unspecified,
// so sorting is what makes two equal verification results compare equal.
QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

// HTTP header names ignore letter case, hence the comparison. The first match wins when a name is
// repeated, and a header with an empty value is returned as an empty array, distinct from none.
std::optional<QByteArray> IntegrationReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

IntegrationEndpoints IntegrationEndpoints::fromSettings() {
    IntegrationEndpoints endpoints;
    override(endpoints.slack, IntegrationPlatform::slack);
    override(endpoints.notion, IntegrationPlatform::notion);
    override(endpoints.linear, IntegrationPlatform::linear);
    return endpoints;
}

// Builds the address from the base's scheme, host, port and path. The given path must start with a
// slash: a base path of "/mock//" and "/graphql" give "/mock/graphql".
std::optional<QUrl> IntegrationEndpoints::address(IntegrationPlatform platform, const QString& path) const {
    QUrl base;
    switch (platform) {
    case IntegrationPlatform::slack: base = slack; break;
    case IntegrationPlatform::notion: base = notion; break;
    case IntegrationPlatform::linear: base = linear; break;
    default: return std::nullopt;
    }
    // An overridden base arrives here as it was typed, so this test has to come before an address
    // is handed out for a request that carries a token.
    if (!isAcceptableProviderBase(base)) return std::nullopt;
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    // Copying the base keeps its host and port; a query or fragment left in a setting would
    // otherwise end up in the request's address.
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(basePath + path);
    return url.isValid() ? std::optional(url) : std::nullopt;
}

namespace IntegrationWire {

// The set lives for the whole run, so the returned reference stays valid. Scopes added here are
// reported by readSlackVerification when a token lacks them.
const QSet<QString>& requiredSlackScopes() {
    static const QSet<QString> scopes = {QStringLiteral("channels:history")};
    return scopes;
}

bool hasSlackTokenForm(const QString& token) {
    return token.startsWith(kSlackBot) || token.startsWith(kSlackUser);
}

bool hasNotionTokenForm(const QString& token) {
    return token.startsWith(kNotionOlder) || token.startsWith(kNotionCurrent);
}

bool hasLinearTokenForm(const QString& token) {
    return token.startsWith(kLinearPersonal) || token.startsWith(kLinearOAuth);
}

QString slackTokenFormMessage() {
    return QStringLiteral(
        "This doesn't look like a Slack OAuth token (expected `xoxb-\u2026` for a bot, or `xoxp-\u2026` for a user). "
        "If you copied an App-Level Token (xapp-\u2026) or a Configuration Token (xoxe.xoxp-\u2026), grab the Bot User "
        "OAuth Token from OAuth & Permissions instead.");
}

QString notionTokenFormMessage() {
    return QStringLiteral(
        "This doesn't look like a Notion integration token (expected `secret_\u2026` or `ntn_\u2026`). Grab the Internal "
        "Integration Secret from www.notion.so/my-integrations.");
}

QString linearTokenFormMessage() {
    return QStringLiteral(
        "This doesn't look like a Linear API key (expected `lin_api_\u2026`). Generate one at linear.app/settings/api "
        "\u2192 Personal API keys.");
}

// Tokens without the OAuth beginning go out bare, whatever their form; this function does not
// validate, so the form test belongs before it.
QByteArray linearAuthorization(const QString& token) {
    return token.startsWith(kLinearOAuth) ? bearer(token) : token.toUtf8();
}

// The token travels in the Authorization header and the form body stays empty.
IntegrationRequest slackVerification(const QString& token) {
    return {"POST",
            QStringLiteral("/api/auth.test"),
            {{"Authorization", bearer(token)}, {"Content-Type", "application/x-www-form-urlencoded"}},
            {}};
}

// Notion's API expects a version header with requests and shapes its replies by it, so a change of
// that value has to be matched in readNotionVerification.
IntegrationRequest notionVerification(const QString& token) {
    return {"GET", QStringLiteral("/v1/users/me"), {{"Authorization", bearer(token)}, {"Notion-Version", "2022-06-28"}}, {}};
}

IntegrationRequest linearVerification(const QString& token) {
    // Of the fields asked for, readLinearVerification needs just the name; without it the check
    // fails.
    QJsonObject body{{QStringLiteral("query"), QStringLiteral("{ viewer { id name email } }")}};
    return {"POST",
            QStringLiteral("/graphql"),
            {{"Authorization", linearAuthorization(token)}, {"Content-Type", "application/json"}},
            QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// Filling %1 with the limit yields "first: 10". The search text stays out of this string and is
// passed as the variable $q.
QString linearIssueSearchQuery() {
    return QStringLiteral(
               "query($q: String!) { issueSearch(query: $q, first: %1) { nodes { id identifier title url state { name } "
               "assignee { name } } } }")
        .arg(kLinearIssueSearchLimit);
}

IntegrationRequest linearIssueSearch(const QString& token, const QString& query) {
    // The search text goes in as a GraphQL variable and is escaped by the JSON writer, so quotes
    // or braces in it cannot change the query's structure.
    QJsonObject body{{QStringLiteral("query"), linearIssueSearchQuery()},
                     {QStringLiteral("variables"), QJsonObject{{QStringLiteral("q"), query}}}};
    return {"POST",
            QStringLiteral("/graphql"),
            {{"Authorization", linearAuthorization(token)}, {"Content-Type", "application/json"}},
            QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

QSet<QString> parseGrantedScopes(const IntegrationReply& reply) {
    QSet<QString> scopes;
    // The presence of a status is what counts, not its value: a 401 reply's scopes are still read.
    if (!reply.status) return scopes;
    const auto header = reply.header("X-OAuth-Scopes");
    if (!header) return scopes;
    // SkipEmptyParts drops pieces with nothing between the commas; pieces made of blanks survive
    // it and are dropped by the length test below. Repeated scopes collapse in the set.
    for (const QString& piece : QString::fromUtf8(*header).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The bounds close in from both ends: " users:read" has 11 characters, from becomes 1 and
        // to stays 11, so mid(1, 10) gives "users:read". A piece of blanks ends with from equal to
        // to.
        qsizetype from = 0;
        qsizetype to = piece.size();
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (from < to && blank(piece[from])) ++from;
        while (to > from && blank(piece[to - 1])) --to;
        if (to > from) scopes.insert(piece.mid(from, to - from));
    }
    return scopes;
}

std::expected<IntegrationVerifyResult, IntegrationError> readSlackVerification(const IntegrationReply& reply) {
    const QSet<QString> granted = parseGrantedScopes(reply);
    const auto object = jsonObject(reply.body);
    if (!object) return std::unexpected(IntegrationError::parseError(QStringLiteral("Slack returned a non-JSON response")));
    const QJsonValue ok = object->value(QLatin1String("ok"));
    // Slack reports a refused token in the body, usually with status 200. A missing "ok" or one
    // that is not a boolean counts as a refusal too.
    if (!(ok.isBool() && ok.toBool())) {
        return std::unexpected(IntegrationError::invalidToken(
            IntegrationPlatform::slack, QStringLiteral("Slack rejected this token: `") +
                                            text(*object, "error").value_or(QStringLiteral("unknown_error")) +
                                            QStringLiteral("`")));
    }
    // Missing scopes do not fail the verification; they are returned with the success for the
    // caller to judge. Without a scopes header the granted list is empty and "channels:history" is
    // listed as missing.
    QStringList missing;
    for (const QString& scope : requiredSlackScopes()) {
        if (!granted.contains(scope)) missing << scope;
    }
    return IntegrationVerifyResult{text(*object, "user").value_or(QStringLiteral("Slack user")), text(*object, "team"),
                                   text(*object, "url"), sorted(QStringList(granted.begin(), granted.end())),
                                   sorted(missing)};
}

std::expected<IntegrationVerifyResult, IntegrationError> readNotionVerification(const IntegrationReply& reply) {
    const auto object = jsonObject(reply.body);
    if (!object) return std::unexpected(IntegrationError::parseError(QStringLiteral("Notion returned a non-JSON response")));
    // An absent "object" member compares unequal to "error", so an object with no such mark goes
    // on to the success result, with a general label if it has no name.
    if (text(*object, "object") == QStringLiteral("error")) {
        return std::unexpected(IntegrationError::invalidToken(
            IntegrationPlatform::notion, QStringLiteral("Notion rejected this token: ") +
                                             text(*object, "message").value_or(QStringLiteral("unknown error"))));
    }
    return IntegrationVerifyResult{text(*object, "name").value_or(QStringLiteral("Notion integration")), {}, {}, {}, {}};
}

std::expected<IntegrationVerifyResult, IntegrationError> readLinearVerification(const IntegrationReply& reply) {
    const auto object = jsonObject(reply.body);
    if (!object) return std::unexpected(IntegrationError::parseError(QStringLiteral("Linear returned a non-JSON response")));
    // GraphQL reports failures inside the body, so errors are looked at before data. An empty
    // list, or one holding anything but objects, is passed over and the viewer decides instead.
    const QJsonValue errors = object->value(QLatin1String("errors"));
    if (errors.isArray()) {
        const QJsonArray list = errors.toArray();
        const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
        if (!list.isEmpty() && allObjects) {
            return std::unexpected(IntegrationError::invalidToken(
                IntegrationPlatform::linear,
                QStringLiteral("Linear rejected this token: ") +
                    text(list.first().toObject(), "message").value_or(QStringLiteral("unknown error"))));
        }
    }
    const QJsonValue data = object->value(QLatin1String("data"));
    // A missing level yields an undefined value instead of a crash, so all broken shapes meet in
    // the single test of the name.
    const QJsonValue viewer = data.isObject() ? data.toObject().value(QLatin1String("viewer")) : QJsonValue();
    const auto name = viewer.isObject() ? text(viewer.toObject(), "name") : std::nullopt;
    if (!name) {
        return std::unexpected(IntegrationError::parseError(QStringLiteral("Linear viewer response was missing expected fields")));
    }
    return IntegrationVerifyResult{*name, {}, {}, {}, {}};
}

// Sorts a reply into success, a token that no longer works, or another API failure. 401 and 403
// get their own error kind because the remedy is to reconnect, not to retry.
std::expected<void, IntegrationError> checkHTTPResponse(const IntegrationReply& reply, IntegrationPlatform platform) {
    if (!reply.status) return std::unexpected(IntegrationError::apiError(rawValue(platform) + QStringLiteral(": missing HTTP response")));
    const int status = *reply.status;
    if (status >= 200 && status <= 299) return {};
    if (status == 401 || status == 403) {
        return std::unexpected(IntegrationError::invalidToken(
            platform, platformDisplayName(platform) + QStringLiteral(" session expired \u2014 reconnect in Settings")));
    }
    // The status is the fallback text. A string "error" wins over a string "message": a 500 with
    // {"message":"busy"} reports "busy", while a 502 with an HTML page reports "HTTP 502".
    QString detail = QStringLiteral("HTTP %1").arg(status);
    if (const auto object = jsonObject(reply.body)) {
        if (const auto error = text(*object, "error")) {
            detail = *error;
        } else if (const auto message = text(*object, "message")) {
            detail = *message;
        }
    }
    return std::unexpected(IntegrationError::apiError(rawValue(platform) + QStringLiteral(": ") + detail));
}

std::expected<std::vector<LinearIssueRecord>, IntegrationError> readLinearIssueSearch(const IntegrationReply& reply) {
    // The status goes first so that an expired session is reported as such and not as an
    // unreadable issue list.
    if (auto checked = checkHTTPResponse(reply, IntegrationPlatform::linear); !checked) {
        return std::unexpected(checked.error());
    }
    // Parsed here instead of through jsonObject, which would lose the parser's error text. Bad
    // syntax becomes invalidJSON, and valid JSON of the wrong shape becomes parseError.
    QJsonParseError parseError;
    const QJsonDocument document = parseOutsideJsonDocument(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return std::unexpected(IntegrationError::invalidJSON(parseError.errorString()));
    }
    const auto unreadable = [] { return std::unexpected(IntegrationError::parseError(QStringLiteral("Could not parse Linear response"))); };
    if (!document.isObject()) return unreadable();
    const QJsonValue data = document.object().value(QLatin1String("data"));
    const QJsonValue search = data.isObject() ? data.toObject().value(QLatin1String("issueSearch")) : QJsonValue();
    const QJsonValue nodes = search.isObject() ? search.toObject().value(QLatin1String("nodes")) : QJsonValue();
    if (!nodes.isArray()) return unreadable();
    const QJsonArray list = nodes.toArray();
    // Checked over the full list before it is cut, so a non-object in position 12 rejects the
    // reply even though it would not be kept. An empty list passes and gives an empty result, not
    // an error.
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& node) { return node.isObject(); })) return unreadable();
    // The search asks for kLinearIssueSearchLimit issues; a server that sends more is not believed.
    const qsizetype kept = std::min<qsizetype>(list.size(), kLinearIssueSearchLimit);
    std::vector<LinearIssueRecord> records;
    records.reserve(static_cast<std::size_t>(kept));
    // With 25 nodes kept is 10, and indexes 0 to 9 are copied in the server's order.
    for (qsizetype i = 0; i < kept; ++i) records.push_back(list.at(i).toObject());
    if (list.size() > kept) {
        qCWarning(AppLog::integration()).noquote()
            << QStringLiteral("Linear answered an issue search with %1 issues; the first %2 were kept")
                   .arg(list.size())
                   .arg(kept);
    }
    return records;
}

}  // namespace IntegrationWire
}  // namespace quorix
