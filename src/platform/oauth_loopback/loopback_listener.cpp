#include "platform/oauth_loopback/loopback_listener.h"

#include "platform/oauth_loopback/loopback_request.h"

#include <QHostAddress>

namespace quorix {

LoopbackListener::LoopbackListener(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &LoopbackListener::accept);
}

LoopbackListener::~LoopbackListener() = default;

std::expected<quint16, QString> LoopbackListener::listen(quint16 port) {
    close();
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return std::unexpected(server_.errorString());
    }
    return server_.serverPort();
}

void LoopbackListener::close() {
    server_.close();
}

void LoopbackListener::accept() {
    while (QTcpSocket* connection = server_.nextPendingConnection()) {
        connection->setParent(this);
        auto read = std::make_shared<bool>(false);
        // One read per connection: the first chunk that arrives, or nothing when the peer closes first.
        connect(connection, &QTcpSocket::readyRead, this, [this, connection, read] {
            if (*read) return;
            *read = true;
            deliver(connection, connection->read(kLoopbackReadLimit));
        });
        connect(connection, &QTcpSocket::disconnected, this, [this, connection, read] {
            if (!*read) {
                *read = true;
                deliver(connection, std::nullopt);
            }
            connection->deleteLater();
        });
        connect(connection, &QTcpSocket::errorOccurred, this, [this, connection, read](QAbstractSocket::SocketError) {
            if (*read) return;
            *read = true;
            deliver(connection, std::nullopt);
        });
    }
}

void LoopbackListener::deliver(QTcpSocket* connection, std::optional<QByteArray> data) {
    if (data && data->isEmpty()) data.reset();
    if (handler_) {
        handler_(data, connection);
    } else {
        drop(connection);
    }
}

void LoopbackListener::reply(QTcpSocket* connection, const QByteArray& bytes) {
    if (connection->state() != QAbstractSocket::ConnectedState) {
        drop(connection);
        return;
    }
    connection->write(bytes);
    // Closes once the written bytes have gone out.
    connection->disconnectFromHost();
}

void LoopbackListener::drop(QTcpSocket* connection) {
    connection->abort();
    connection->deleteLater();
}

}  // namespace quorix
