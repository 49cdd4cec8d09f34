#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <expected>
#include <functional>
#include <optional>

namespace quorix {

// A TCP listener on 127.0.0.1 for a browser's OAuth redirect. Each accepted connection is read
// once — the first chunk of at most kLoopbackReadLimit bytes, or nothing when the peer closes
// first — and handed to the request handler, which answers with reply() or closes with drop().
// Nothing on this computer can hold the listener's connections: one that sends nothing within
// kReadTimeoutMs is dropped, one whose reply has not gone out kReplyTimeoutMs after it was
// handed over is dropped, and close() drops every connection that has not been answered. At most
// kMostConnections are open at a time: a newcomer beyond them takes the place of the oldest idle
// one (accepted, nothing read yet), so connections held open by another program never shut out
// the browser; it is dropped only when every open connection has been read. Answered connections
// finish sending after close(); they belong to this object. Main thread only.
class LoopbackListener : public QObject {
    Q_OBJECT

public:
    using RequestHandler = std::function<void(const std::optional<QByteArray>& data, QTcpSocket* connection)>;

    static constexpr int kReadTimeoutMs = 5000;
    static constexpr int kReplyTimeoutMs = 5000;
    static constexpr int kMostConnections = 16;

    explicit LoopbackListener(QObject* parent = nullptr);
    ~LoopbackListener() override;

    void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

    // Starts listening on 127.0.0.1 at `port` (0: any free port) and answers the bound port, or
    // the reason it could not bind. A listener that was running is closed first.
    std::expected<quint16, QString> listen(quint16 port = 0);
    // Stops accepting connections and drops the ones not answered; 0 afterwards from port().
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.isListening() ? server_.serverPort() : 0; }

    // Sends the whole reply, then closes the connection once it has been written.
    static void reply(QTcpSocket* connection, const QByteArray& bytes);
    // Closes the connection without a reply.
    static void drop(QTcpSocket* connection);

private:
    void accept();
    // Drops the idle connection accepted first, unheard by the request handler; false when none is idle.
    bool evictOldestIdle();
    void deliver(QTcpSocket* connection, std::optional<QByteArray> data);
    QList<QTcpSocket*> connections() const;

    QTcpServer server_;
    RequestHandler handler_;
};

}  // namespace quorix
