#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace quorix::test {

// One request as the server received it. Header names are lower-case.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // path and query, as sent
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// A scripted reply.
struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
};

// A plain HTTP/1.1 server on 127.0.0.1 (random port) for tests of code that talks to an HTTP peer.
// It records every request and answers with the scripted replies in order; once they run out it
// answers with the fallback reply (200 and "{}" unless changed). Runs on the thread that created
// it; tests spin the event loop with waitForRequests().
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>" followed by path.
    QUrl url(const QString& path = QStringLiteral("/")) const;
    quint16 port() const;

    void enqueueReply(ScriptedReply reply);
    void setFallbackReply(ScriptedReply reply);
    // Answers each request with whatever the function returns (used instead of the script).
    void setResponder(std::function<ScriptedReply(const RecordedRequest&)> responder);

    const QList<RecordedRequest>& requests() const { return requests_; }

    // Runs the event loop until at least count requests have arrived or the time is up.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000);

signals:
    void requestReceived();

private:
    void onNewConnection();
    void readFrom(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<RecordedRequest> requests_;
    QList<ScriptedReply> script_;
    ScriptedReply fallback_{200, "{}", "application/json", {}};
    std::function<ScriptedReply(const RecordedRequest&)> responder_;
};

// Runs the event loop until predicate() is true or the time is up; returns predicate().
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

}  // namespace quorix::test
