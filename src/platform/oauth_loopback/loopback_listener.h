#pragma once

#include <QByteArray>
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
// Connections stay answerable after close(); they belong to this object. Main thread only.
class LoopbackListener : public QObject {
    Q_OBJECT

public:
    using RequestHandler = std::function<void(const std::optional<QByteArray>& data, QTcpSocket* connection)>;

    explicit LoopbackListener(QObject* parent = nullptr);
    ~LoopbackListener() override;

    void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

    // Starts listening on 127.0.0.1 at `port` (0: any free port) and answers the bound port, or
    // the reason it could not bind. A listener that was running is closed first.
    std::expected<quint16, QString> listen(quint16 port = 0);
    // Stops accepting connections; 0 afterwards from port().
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.isListening() ? server_.serverPort() : 0; }

    // Sends the whole reply, then closes the connection once it has been written.
    static void reply(QTcpSocket* connection, const QByteArray& bytes);
    // Closes the connection without a reply.
    static void drop(QTcpSocket* connection);

private:
    void accept();
    void deliver(QTcpSocket* connection, std::optional<QByteArray> data);

    QTcpServer server_;
    RequestHandler handler_;
};

}  // namespace quorix
