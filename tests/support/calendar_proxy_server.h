#pragma once

#include "support/provider_server.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <vector>

namespace quorix::test {

// A loopback HTTPS peer speaking the backend's calendar proxy ("/functions/v1/api/nylas"):
// - POST /auth-url: {"url": its own "/authorize" address carrying the redirect and state};
// - GET /authorize (the browser): 302 to the redirect with a fresh code and the state;
// - POST /exchange-token: a code it issued gives the grant set with setNextGrant();
// - DELETE /grant: forgets the grant (404 when unknown);
// - GET /calendars and GET /events: the grant's lists, `pageSize` items per page with
//   "next_cursor" paging.
// API calls must carry "Authorization: Bearer <token>" with a token given to acceptToken() or
// passing acceptTokensWhere(), else 401. A hook may answer any request first (failures, stalls); stalled replies are answered
// with answerStalled().
class CalendarProxyServer : public QObject {
    Q_OBJECT

public:
    struct Grant {
        QString email;
        QString provider;
        nlohmann::ordered_json calendars = nlohmann::ordered_json::array();  // proxy calendar objects
        QHash<QString, nlohmann::ordered_json> eventsByCalendar;              // proxy event arrays
    };

    explicit CalendarProxyServer(QObject* parent = nullptr);

    bool start();
    QString errorText() const { return server_.errorText(); }
    QUrl baseUrl() const { return server_.baseUrl(); }
    QList<QSslCertificate> caCertificates() const { return server_.caCertificates(); }

    void acceptToken(const QString& token) { tokens_.insert(token); }
    // Also accepts every token the check passes (for example the auth server's live tokens).
    void acceptTokensWhere(std::function<bool(const QString&)> check) { tokenCheck_ = std::move(check); }
    // The grant the next code exchange yields (its provider member left out when empty); the
    // answer can be given calendars and events.
    Grant& setNextGrant(const QString& grantId, const QString& email, const QString& provider);
    Grant& grant(const QString& grantId) { return grants_[grantId]; }
    bool hasGrant(const QString& grantId) const { return grants_.contains(grantId); }
    void setPageSize(int size) { pageSize_ = size; }
    // Answers before the proxy logic when it returns a reply.
    void setHook(std::function<std::optional<ScriptedReply>(const RecordedRequest&)> hook) { hook_ = std::move(hook); }
    bool answerStalled(ScriptedReply reply) { return server_.answerStalled(std::move(reply)); }
    // While stalled, connections are accepted and never answered (a captive portal, a stalled proxy).
    void setStalled(bool stalled) { server_.setSilent(stalled); }
    int stalledConnections() const { return server_.silentConnections(); }

    const QList<RecordedRequest>& requests() const { return server_.requests(); }
    // The requests to a proxy path ("/events", "/auth-url", ...) in order.
    QList<RecordedRequest> requestsTo(const QString& path) const;
    const QStringList& revokedGrants() const { return revoked_; }

    // The path of a request without the proxy prefix and the query, and its decoded query.
    static QString proxyPath(const RecordedRequest& request);
    static QUrlQuery query(const RecordedRequest& request);

private:
    ScriptedReply respond(const RecordedRequest& request);
    ScriptedReply page(const nlohmann::ordered_json& items, const QUrlQuery& query) const;

    ProviderTestServer server_;
    QSet<QString> tokens_;
    std::function<bool(const QString&)> tokenCheck_;
    QHash<QString, Grant> grants_;
    std::optional<std::pair<QString, Grant>> nextGrant_;
    QSet<QString> issuedCodes_;
    QStringList revoked_;
    int pageSize_ = 200;
    int serial_ = 0;
    std::function<std::optional<ScriptedReply>(const RecordedRequest&)> hook_;
};

// A proxy event object: id, title, "when" with start and end seconds, and the extra members given.
nlohmann::ordered_json proxyEvent(const QString& id, const QString& title, qint64 start, qint64 end,
                                  nlohmann::ordered_json extra = nlohmann::ordered_json::object());

}  // namespace quorix::test
