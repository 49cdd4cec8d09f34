#include "platform/oauth_loopback/loopback_listener.h"

#include "platform/oauth_loopback/loopback_request.h"

#include <QHostAddress>
#include <QTimer>

namespace quorix {

namespace {

// The one time limit of a connection, a child of it: it drops the connection when it runs out.
constexpr const char* kLimitTimerName = "loopbackConnectionLimit";
// Set on a connection once its reply is handed over: close() lets it finish sending.
constexpr const char* kAnsweredProperty = "loopbackAnswered";
// Set on a connection once its one read is done (data, nothing, or its time ran out): until then
// it is idle and may be evicted for a newcomer.
constexpr const char* kReadProperty = "loopbackRead";

// Marks the connection's one read as done; false when it already was.
bool takeRead(QTcpSocket* connection) {
    if (connection->property(kReadProperty).toBool()) return false;
    connection->setProperty(kReadProperty, true);
    return true;
}

QTimer* limitTimer(QTcpSocket* connection) {
    return connection->findChild<QTimer*>(QLatin1String(kLimitTimerName), Qt::FindDirectChildrenOnly);
}

}  // namespace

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
    for (QTcpSocket* connection : connections()) {
        if (connection->property(kAnsweredProperty).toBool()) continue;
        // Gone unread: the request handler hears nothing of it.
        connection->disconnect(this);
        drop(connection);
    }
}

QList<QTcpSocket*> LoopbackListener::connections() const {
    QList<QTcpSocket*> open;
    for (QTcpSocket* connection : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (connection->state() != QAbstractSocket::UnconnectedState) open.append(connection);
    }
    return open;
}

void LoopbackListener::accept() {
    while (QTcpSocket* connection = server_.nextPendingConnection()) {
        if (connections().size() >= kMostConnections && !evictOldestIdle()) {
            drop(connection);
            continue;
        }
        connection->setParent(this);
        // Silence is not waited out: without a first chunk in time the connection goes, unread.
        auto* limit = new QTimer(connection);
        limit->setObjectName(QLatin1String(kLimitTimerName));
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, connection, [connection] {
            takeRead(connection);
            drop(connection);
        });
        limit->start(kReadTimeoutMs);
        // One read per connection: the first chunk that arrives, or nothing when the peer closes first.
        connect(connection, &QTcpSocket::readyRead, this, [this, connection] {
            if (takeRead(connection)) deliver(connection, connection->read(kLoopbackReadLimit));
        });
        connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
            if (takeRead(connection)) deliver(connection, std::nullopt);
            connection->deleteLater();
        });
        connect(connection, &QTcpSocket::errorOccurred, this, [this, connection](QAbstractSocket::SocketError) {
            if (takeRead(connection)) deliver(connection, std::nullopt);
        });
    }
}

bool LoopbackListener::evictOldestIdle() {
    // Children keep the order they were accepted in.
    for (QTcpSocket* connection : connections()) {
        if (connection->property(kReadProperty).toBool()) continue;
        // Gone unread, as on close(): the request handler hears nothing of it.
        connection->disconnect(this);
        drop(connection);
        return true;
    }
    return false;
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
    connection->setProperty(kAnsweredProperty, true);
    // A peer that does not take the reply does not keep the connection either.
    if (QTimer* limit = limitTimer(connection)) limit->start(kReplyTimeoutMs);
    connection->write(bytes);
    // Closes once the written bytes have gone out.
    connection->disconnectFromHost();
}

void LoopbackListener::drop(QTcpSocket* connection) {
    if (QTimer* limit = limitTimer(connection)) limit->stop();
    connection->abort();
    connection->deleteLater();
}

}  // namespace quorix
