#pragma once

#include "support/provider_server.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorix::test {

// One Linear issue the peer knows.
struct PeerIssue {
    QString identifier;  // "ENG-42"
    QString title;
    QString stateName;   // "Done", "In Progress", ...
    QString url;
};

// A loopback HTTPS server that answers as Slack's Web API ("/api/auth.test"), Notion's API
// ("/v1/users/me") and Linear's GraphQL API ("/graphql": the viewer and issueSearch queries) do,
// for the tokens and issues it is given. Each tool checks the Authorization header as the real
// one does: Slack and Notion "Bearer <token>", Linear a personal key bare and an OAuth token as
// "Bearer <token>".
class IntegrationPeers {
public:
    IntegrationPeers();

    bool start() { return server_.start(); }
    QString errorText() const { return server_.errorText(); }
    ProviderTestServer& server() { return server_; }
    QString baseUrl() const { return server_.baseUrl().toString(); }

    // Slack: a token, the user and team it belongs to, and the scopes header it gets (none: no header).
    void addSlackToken(const QString& token, const QString& user, const QString& team, const QString& teamURL,
                       std::optional<QByteArray> scopesHeader);
    void addNotionToken(const QString& token, const QString& integrationName);
    void addLinearToken(const QString& token, const QString& viewerName);
    void addLinearIssue(PeerIssue issue) { issues_.push_back(std::move(issue)); }
    // Linear's issue-search replies come after this many milliseconds.
    void setLinearSearchDelayMs(int milliseconds) { linearSearchDelayMs_ = milliseconds; }
    // The next request to `path` gets this reply instead of the tool's own answer.
    void overrideNext(const QByteArray& path, ScriptedReply reply) { overrides_[path].push_back(std::move(reply)); }

    // The issue searches received, by their "q" variable.
    QStringList linearSearches() const;

private:
    ScriptedReply answer(const RecordedRequest& request);
    ScriptedReply slack(const RecordedRequest& request) const;
    ScriptedReply notion(const RecordedRequest& request) const;
    ScriptedReply linear(const RecordedRequest& request) const;

    struct SlackAccount {
        QString user;
        QString team;
        QString teamURL;
        std::optional<QByteArray> scopes;
    };

    ProviderTestServer server_;
    QHash<QString, SlackAccount> slack_;
    QHash<QString, QString> notion_;
    QHash<QByteArray, QString> linear_;  // Authorization header value -> viewer name
    std::vector<PeerIssue> issues_;
    int linearSearchDelayMs_ = 0;
    QHash<QByteArray, std::vector<ScriptedReply>> overrides_;
};

}  // namespace quorix::test
