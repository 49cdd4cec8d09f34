#pragma once

#include "integrations/integration_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace quorix {

// Who a verified token acts as. Scopes are Slack's only, sorted.
struct IntegrationVerifyResult {
    QString displayName;
    std::optional<QString> workspace;
    std::optional<QString> workspaceURL;
    QStringList grantedScopes;
    QStringList missingScopes;

    bool operator==(const IntegrationVerifyResult&) const = default;
};

// One Linear issue as the search reply gave it ("id", "identifier", "title", "url", "state" with
// "name", "assignee").
using LinearIssueRecord = QJsonObject;

// A reply as far as the checks read it: the status (none when the reply was not HTTP), the
// headers and the body.
struct IntegrationReply {
    std::optional<int> status;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

// A request to a tool: method, path on the tool's API host, headers and body.
struct IntegrationRequest {
    QByteArray method;
    QString path;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// The tools' API hosts; settings (SettingsKeys::integrationBaseURL) override them. Only https is
// accepted, plain http only for loopback.
struct IntegrationEndpoints {
    QUrl slack{QStringLiteral("https://slack.com")};
    QUrl notion{QStringLiteral("https://api.notion.com")};
    QUrl linear{QStringLiteral("https://api.linear.app")};

    static IntegrationEndpoints fromSettings();
    // The request's full address, or none when the tool's base is not acceptable.
    std::optional<QUrl> address(IntegrationPlatform platform, const QString& path) const;
};

namespace IntegrationWire {

// "channels:history".
const QSet<QString>& requiredSlackScopes();

// Token forms, tested on the trimmed token by its beginning, case-sensitive.
bool hasSlackTokenForm(const QString& token);   // bot "xoxb-" or user "xoxp-"
bool hasNotionTokenForm(const QString& token);  // "secret_" or "ntn_"
bool hasLinearTokenForm(const QString& token);  // personal "lin_api_" or OAuth "lin_oauth_"
QString slackTokenFormMessage();
QString notionTokenFormMessage();
QString linearTokenFormMessage();

// Linear's Authorization value: OAuth tokens as "Bearer <token>", personal keys bare.
QByteArray linearAuthorization(const QString& token);

IntegrationRequest slackVerification(const QString& token);
IntegrationRequest notionVerification(const QString& token);
IntegrationRequest linearVerification(const QString& token);
IntegrationRequest linearIssueSearch(const QString& token, const QString& query);
// How many issues one search asks for (its "first").
inline constexpr int kLinearIssueSearchLimit = 10;
// The issue-search query text, sent verbatim.
QString linearIssueSearchQuery();

// The scopes of Slack's "X-OAuth-Scopes" header: split at commas, blanks and tabs trimmed, empty
// pieces dropped; empty without the header or without a status.
QSet<QString> parseGrantedScopes(const IntegrationReply& reply);

// The readers of the three checks (the status is never examined).
std::expected<IntegrationVerifyResult, IntegrationError> readSlackVerification(const IntegrationReply& reply);
std::expected<IntegrationVerifyResult, IntegrationError> readNotionVerification(const IntegrationReply& reply);
std::expected<IntegrationVerifyResult, IntegrationError> readLinearVerification(const IntegrationReply& reply);

// The status check of the issue search: not HTTP, 401/403 (session expired), other non-2xx.
std::expected<void, IntegrationError> checkHTTPResponse(const IntegrationReply& reply, IntegrationPlatform platform);
// The issue records of a search reply (status checked first): the first kLinearIssueSearchLimit
// nodes, as many as the search asked for; more are logged once and dropped (every node must still
// be an object). A reply runs to megabytes: read it off the window's thread.
std::expected<std::vector<LinearIssueRecord>, IntegrationError> readLinearIssueSearch(const IntegrationReply& reply);

}  // namespace IntegrationWire
}  // namespace quorix
