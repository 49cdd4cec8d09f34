/*
 * Serves HTTP over loopback sockets from the event loop of its own thread. Each connection has a
 * buffer that readFrom() fills and cuts into complete requests; every request is recorded,
 * answered at once and announced with requestReceived. Nothing arrives unless events are
 * processed, which is what waitUntil() does while it polls a condition.
 */
#include "support/loopback_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>

namespace quorix::test {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    // Port 0 lets the system choose a free port; port() and url() report the one it chose.
    server_.listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Open connections are deleted with the server; they must not call back into this object.
    const QList<QTcpSocket*> sockets = buffers_.keys();
    // Works on a copy of the keys. Disconnecting comes before the delete because closing a socket
    // can emit disconnected, whose handler changes buffers_.
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        delete socket;
    }
    buffers_.clear();
    server_.close();
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

quint16 LoopbackHttpServer::port() const {
    return server_.serverPort();
}

void LoopbackHttpServer::enqueueReply(ScriptedReply reply) {
    script_.append(std::move(reply));
}

void LoopbackHttpServer::setFallbackReply(ScriptedReply reply) {
    fallback_ = std::move(reply);
}

void LoopbackHttpServer::setResponder(std::function<ScriptedReply(const RecordedRequest&)> responder) {
    responder_ = std::move(responder);
}

bool LoopbackHttpServer::waitForRequests(qsizetype count, int timeoutMs) {
    // The count covers all requests since the server was created, not just new ones, so it returns
    // at once if enough have already arrived.
    return waitUntil([this, count] { return requests_.size() >= count; }, timeoutMs);
}

void LoopbackHttpServer::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        buffers_.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            // Deleted later because the socket is still emitting the signal that led here.
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket) {
    // Bytes of an unfinished request stay here until a later readyRead brings the rest.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // Several requests may arrive on one kept-alive connection.
    while (true) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                // Lower-case keys let the content-length lookup work however the client spelled
                // it. A repeated header keeps its last value.
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With headerEnd at 50 and a length of 20, 74 bytes
        // must be there before the request is taken.
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        // A responder leaves the script untouched. It runs before the request is recorded, so
        // requests() does not yet contain the one it is answering.
        ScriptedReply reply = responder_ ? responder_(request) : (script_.isEmpty() ? fallback_ : script_.takeFirst());
        requests_.append(std::move(request));

        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        response += "Content-Type: " + reply.contentType + "\r\n";
        // The connection stays open after the reply, so the client needs the length to know where
        // the body ends.
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers) {
            response += name + ": " + value + "\r\n";
        }
        response += "\r\n" + reply.body;
        socket->write(response);
        emit requestReceived();
    }
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The predicate runs repeatedly and once more after the loop, so it should have no side
    // effects. That last call also catches a condition met just as the time ran out.
    while (!predicate() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return predicate();
}

}  // namespace quorix::test
