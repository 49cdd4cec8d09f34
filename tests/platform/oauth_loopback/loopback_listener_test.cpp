// The loopback listener against real sockets: clients are plain TCP connections to 127.0.0.1, as
// a browser or any other program on this computer would open them.
#include "platform/oauth_loopback/loopback_listener.h"

#include "support/core_application.h"
#include "support/event_loop.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorix {
namespace {

// A client connection that never blocks the event loop the listener runs on.
class Client {
public:
    explicit Client(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(const QByteArray& bytes) { ASSERT_EQ(::send(fd_, bytes.constData(), bytes.size(), 0), bytes.size()); }

    // Takes in what has arrived; true once the listener has closed its end (or reset it).
    bool closedByListener() {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(buffer, n);
                continue;
            }
            if (n == 0) return true;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }
    const QByteArray& received() const { return received_; }

private:
    int fd_;
    bool connected_ = false;
    QByteArray received_;
};

struct Listening {
    Listening() {
        test::ensureCoreApplication();
        listener = std::make_unique<LoopbackListener>();
        listener->setRequestHandler([this](const std::optional<QByteArray>& data, QTcpSocket* connection) {
            ++handled;
            if (data && holdRequests) {
                held.append(connection);
            } else if (data) {
                LoopbackListener::reply(connection, kAnswer);
            } else {
                LoopbackListener::drop(connection);
            }
            if (closeOnRequest) listener->close();
        });
        const auto bound = listener->listen();
        EXPECT_TRUE(bound.has_value());
        port = bound.value_or(0);
    }

    // The listener's connections that are open.
    int openConnections() const {
        int open = 0;
        for (QTcpSocket* connection : listener->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
            open += connection->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return open;
    }

    static constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

    std::unique_ptr<LoopbackListener> listener;
    quint16 port = 0;
    int handled = 0;
    bool closeOnRequest = false;
    // Requests are handed over and left unanswered (a handler still working on them).
    bool holdRequests = false;
    QList<QPointer<QTcpSocket>> held;
};

TEST(LoopbackListener, DropsAConnectionThatSendsNothingInTime) {
    Listening listening;
    Client silent(listening.port);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(test::waitUntil([&] { return silent.closedByListener(); }, 4 * LoopbackListener::kReadTimeoutMs))
        << "an idle connection is held";
    EXPECT_EQ(listening.handled, 0);
    EXPECT_TRUE(silent.received().isEmpty());

    // The listener still answers the next browser.
    Client browser(listening.port);
    browser.send("GET /callback?code=1 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(test::waitUntil([&] { return browser.closedByListener(); }));
    EXPECT_TRUE(browser.received().endsWith("ok"));
}

TEST(LoopbackListener, IdleConnectionsHeldOpenGiveWayToTheCallback) {
    Listening listening;
    // A request being answered, then idle connections up to the cap, accepted one by one.
    listening.holdRequests = true;
    Client working(listening.port);
    working.send("GET /callback?code=0 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return listening.handled == 1; }));
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 1; i < LoopbackListener::kMostConnections; ++i) {
        idle.push_back(std::make_unique<Client>(listening.port));
        ASSERT_TRUE(idle.back()->connected());
        ASSERT_TRUE(test::waitUntil([&] { return listening.openConnections() == i + 1; }));
    }

    // One more idle connection takes the place of the oldest idle one, not of the one being answered.
    idle.push_back(std::make_unique<Client>(listening.port));
    ASSERT_TRUE(test::waitUntil([&] { return idle.front()->closedByListener() || idle.back()->closedByListener(); }));
    EXPECT_TRUE(idle.front()->closedByListener());
    EXPECT_FALSE(idle.back()->closedByListener()) << "the newcomer was refused";
    // The browser's callback takes the next oldest place and is answered.
    listening.holdRequests = false;
    Client browser(listening.port);
    browser.send("GET /callback?code=1 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(test::waitUntil([&] { return browser.closedByListener(); }));
    EXPECT_EQ(browser.received(), QByteArray(Listening::kAnswer)) << "the callback was shut out";
    EXPECT_TRUE(idle[1]->closedByListener());
    EXPECT_TRUE(idle[1]->received().isEmpty());
    EXPECT_EQ(listening.handled, 2) << "the handler heard of evicted connections";

    // The request being answered was never evicted.
    ASSERT_EQ(listening.held.size(), 1);
    ASSERT_FALSE(listening.held.front().isNull());
    LoopbackListener::reply(listening.held.front(), Listening::kAnswer);
    EXPECT_TRUE(test::waitUntil([&] { return working.closedByListener(); }));
    EXPECT_EQ(working.received(), QByteArray(Listening::kAnswer));
    // The others stay open (unless their own time ran out meanwhile: the oldest goes first).
    if (!idle[2]->closedByListener()) {
        for (std::size_t i = 3; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->closedByListener()) << "connection " << i;
    }
}

TEST(LoopbackListener, ANewcomerIsDroppedOnlyWhenEveryConnectionHasBeenRead) {
    Listening listening;
    listening.holdRequests = true;
    std::vector<std::unique_ptr<Client>> working;
    for (int i = 0; i < LoopbackListener::kMostConnections; ++i) {
        working.push_back(std::make_unique<Client>(listening.port));
        working.back()->send("GET /callback?code=0 HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(test::waitUntil([&] { return listening.handled == LoopbackListener::kMostConnections; }));

    Client late(listening.port);
    late.send("GET /callback?code=1 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(test::waitUntil([&] { return late.closedByListener(); }));
    EXPECT_TRUE(late.received().isEmpty());
    EXPECT_EQ(listening.handled, LoopbackListener::kMostConnections);
    for (const QPointer<QTcpSocket>& connection : listening.held) {
        ASSERT_FALSE(connection.isNull());
        EXPECT_EQ(connection->state(), QAbstractSocket::ConnectedState);
    }
}

TEST(LoopbackListener, ClosingDropsUnansweredConnectionsAndLetsTheAnswerFinish) {
    Listening listening;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(listening.port));
    ASSERT_TRUE(test::waitUntil([&] { return listening.listener->findChildren<QTcpSocket*>().size() == 3; }));

    // The redirect is answered and the listener closes at once, as the sign-in does.
    listening.closeOnRequest = true;
    Client browser(listening.port);
    browser.send("GET /callback?code=1 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return listening.handled == 1; }));
    EXPECT_FALSE(listening.listener->isListening());
    for (auto& client : idle) EXPECT_TRUE(client->closedByListener()) << "held after close";
    test::settle();
    EXPECT_EQ(listening.handled, 1) << "the handler heard of connections the listener dropped";
    EXPECT_TRUE(test::waitUntil([&] { return browser.closedByListener(); }));
    EXPECT_EQ(browser.received(), QByteArray(Listening::kAnswer));
}

}  // namespace
}  // namespace quorix
