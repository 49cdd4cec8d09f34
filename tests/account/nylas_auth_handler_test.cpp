/*
 * Drives NylasAuthHandler over real local TCP connections and checks both the exact bytes it
 * answers and the outcome its waiter receives. A test calls start() with the expected state,
 * installs a waiter with wait(), and plays the browser with exchange(). Some tests send the
 * redirect or the cancellation before the waiter, because the handler has to keep either until
 * waitForCode() is called. Time comes from a shared ManualClock, so the timeout is reached by
 * advancing it and calling tick(). The port is fixed, so only one listener can hold it at a time.
 */
#include "account/nylas_auth_handler.h"
#include "account/nylas_auth_pages.h"

#include "core/clock.h"
#include "core/error_report_sink.h"
#include "support/core_application.h"
#include "support/event_loop.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quorix {
namespace {

using Result = std::expected<QString, CalendarFailure>;

// The whole reply is compared byte for byte, so spaces and line breaks here count as much as the
// text. The string ends inside the open card, which page() closes.
const char* const kFrame =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorix</title><style>\n"
    "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
    "body { font-family: 'Geist', 'Inter', -apple-system, BlinkMacSystemFont, sans-serif; display: flex; "
    "justify-content: center; align-items: center; height: 100vh; background: #000; color: #fff; }\n"
    ".card { text-align: center; max-width: 400px; padding: 48px; background: #111; border: 1px solid #333; "
    "border-radius: 12px; }\n"
    ".icon { width: 56px; height: 56px; margin: 0 auto 24px; background: rgba(80, 227, 194, 0.1); border-radius: 50%; "
    "display: flex; align-items: center; justify-content: center; font-size: 28px; }\n"
    "h2 { font-size: 22px; font-weight: 600; letter-spacing: -0.01em; margin-bottom: 8px; }\n"
    "p { color: #888; font-size: 15px; line-height: 1.5; }\n"
    ".brand { margin-top: 32px; color: #444; font-size: 13px; font-weight: 500; }\n"
    "</style></head><body><div class=\"card\">";

QByteArray page(const QByteArray& body) { return QByteArray(kFrame) + body + "</div></body></html>"; }

// The length is taken from the encoded bytes: a check mark is one character but three bytes, so a
// character count would be two short. The header order matters too, as replies are compared whole.
QByteArray reply(const QByteArray& page) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

// The escapes are the UTF-8 bytes of a check mark. The character after the last one must not be a
// hex digit, or it would be read as part of the escape.
const QByteArray kConnected = page(
    "\n    <div class=\"icon\">\xe2\x9c\x93</div>\n"
    "    <h2>Calendar Connected</h2>\n"
    "    <p>You can close this tab and return to Quorix.</p>\n"
    "    <p class=\"brand\">Quorix</p>\n"
    "    <script>setTimeout(function(){ window.close(); }, 3000);</script>\n");
const QByteArray kStatePage = page(
    "<div class=\"icon\">\xe2\x9c\x97</div><h2>Authentication Failed</h2>"
    "<p>Invalid state parameter. Please try again from Quorix.</p><p class=\"brand\">Quorix</p>");
// The answer to requests that decide nothing, such as a favicon or an empty code; the wait goes on
// after it.
const QByteArray kBrand = page("<p class=\"brand\">Quorix</p>");
const QByteArray kInvalid = page("Invalid request");

// Sends raw bytes to the handler's port and reads until the handler closes.
QByteArray exchange(const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, NylasAuthHandler::kPort);
    // connectToHost() returns before the connection is made, so the state is polled before
    // anything is written.
    EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(request);
    QByteArray received;
    EXPECT_TRUE(test::waitUntil([&] {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    // Bytes can arrive between the last read in the loop and the state check that ends it, so the
    // socket is read once more.
    return received + socket.readAll();
}

// Installs itself as the process-wide error sink for its own lifetime. The destructor clears the
// sink instead of restoring an earlier one, so instances must not overlap.
class RecordingSink final : public ErrorReportSink {
public:
    RecordingSink() { setErrorReportSink(this); }
    ~RecordingSink() override { setErrorReportSink(nullptr); }
    void captureError(const CrashException& error, const std::function<void(CrashScope&)>&) override {
        reports.append(error.description);
    }
    void addBreadcrumb(BreadcrumbLevel, const QString&, const std::optional<QString>&,
                       const std::optional<QVariantMap>&) override {}
    void configureScope(const std::function<void(CrashScope&)>&) override {}
    QStringList reports;
};

class CalendarRedirect : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        // The handler is a member and already exists here, so the manual clock governs only the
        // clock reads made after its construction.
        clock = std::make_shared<ManualClock>(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
        Clock::setShared(clock);
    }
    void TearDown() override {
        handler.stop();
        Clock::setShared(nullptr);
    }

    // Starts waiting; the result lands in `result`.
    void wait() {
        // Clears the outcome of an earlier wait, which would otherwise pass for the new one.
        result.reset();
        // The task starts running at once, so an outcome that is already parked reaches the
        // callback before wait() returns. The callback writes into the fixture, which must
        // therefore outlive the wait.
        QCoro::Task<Result> waiting = handler.waitForCode();
        waiting.then([this](Result r) { result = std::move(r); });
    }

    std::shared_ptr<ManualClock> clock;
    NylasAuthHandler handler;
    std::optional<Result> result;
};

TEST_F(CalendarRedirect, EachRequestIsAnsweredAndJudged) {
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray page;
        std::optional<Result> outcome;  // none: the wait goes on
    };
    // Only the description of a failure is compared later, so the other two fields are
    // placeholders.
    const auto failed = [](const QString& text) { return Result(std::unexpected(CalendarFailure::other({"", 0, text}))); };
    // In "a+b%2Bc" the escape becomes a plus and the bare plus is not read as a space, giving
    // "a+b+c". An error_description takes precedence over error even when empty, so that case
    // decides nothing. Error text is escaped in the page but reaches the waiter unescaped.
    const std::vector<Case> cases = {
        {"a favicon request", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", kBrand, std::nullopt},
        {"any path with the code and the state", "GET /anything?code=X&state=S-1 HTTP/1.1\r\n\r\n", kConnected, Result("X")},
        {"a code wins over an error, and its state is compared", "GET /cb?error=denied&code=X&state=wrong HTTP/1.1\r\n\r\n",
         kStatePage, failed("Calendar authentication failed: invalid state")},
        {"an empty description hides the error", "GET /cb?error=denied&error_description= HTTP/1.1\r\n\r\n", kBrand,
         std::nullopt},
        {"an error alone", "GET /nylas/callback?error=access_denied HTTP/1.1\r\n\r\n",
         page("<h2>Error</h2><p>access_denied</p>"),
         failed("Calendar authentication failed: access_denied")},
        {"markup in the error is escaped for the page only",
         "GET /cb?error_description=%3Cb%3Ea%20%26%20b%3C%2Fb%3E HTTP/1.1\r\n\r\n",
         page("<h2>Error</h2><p>&lt;b&gt;a &amp; b&lt;/b&gt;</p>"),
         failed("Calendar authentication failed: <b>a & b</b>")},
        {"an empty code", "GET /cb?code= HTTP/1.1\r\n\r\n", kBrand, std::nullopt},
        {"a state in another letter case", "GET /cb?code=X&state=s-1 HTTP/1.1\r\n\r\n", kStatePage,
         failed("Calendar authentication failed: invalid state")},
        {"a plus sign stays a plus sign", "GET /cb?code=a+b%2Bc&state=S-1 HTTP/1.1\r\n\r\n", kConnected, Result("a+b+c")},
        {"a request line without a target", "GARBAGE\r\n\r\n", kInvalid, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count at the end covers this request alone.
        RecordingSink reports;
        ASSERT_TRUE(handler.start("S-1"));
        wait();
        EXPECT_EQ(exchange(c.request), reply(c.page));
        // The reply can be complete before the waiter has run, and in the undecided cases this
        // gives a wrong outcome time to show.
        test::settle();
        if (!c.outcome) {
            EXPECT_FALSE(result.has_value());
            EXPECT_TRUE(handler.isListening());
            // Ends the open wait before the next case starts, and proves that the waiter was still
            // installed.
            handler.cancel();
            ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
            EXPECT_EQ(result->error().description(), "Calendar connection cancelled.");
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->has_value(), c.outcome->has_value());
        // One star reaches the expected inside the optional, two reach the code. Both sides are
        // tested first, so a mismatch already reported above is not dereferenced.
        if (*result && *c.outcome) {
            EXPECT_EQ(**result, **c.outcome);
        }
        if (!*result && !*c.outcome) {
            EXPECT_EQ(result->error().description(), c.outcome->error().description());
        }
        EXPECT_FALSE(handler.isListening()) << "listening stops after an outcome";
        EXPECT_EQ(handler.csrfState(), "");
        EXPECT_EQ(reports.reports.size(), c.page == kStatePage ? 1 : 0) << "an invalid state is reported";
    }
}

// An empty expected state equals an empty or absent one in the request, so a plain comparison
// would accept both. They get the neutral page and leave the wait open.
TEST_F(CalendarRedirect, AnEmptyStateNeverMatches) {
    ASSERT_TRUE(handler.start(QString()));
    wait();
    EXPECT_EQ(exchange("GET /cb?code=X&state= HTTP/1.1\r\n\r\n"), reply(kBrand));
    EXPECT_EQ(exchange("GET /cb?code=X HTTP/1.1\r\n\r\n"), reply(kBrand));
    test::settle();
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(handler.isListening());
}

// The port is open from start(), so the browser may return before anyone waits. The result is
// checked without polling because wait() delivers a kept code directly.
TEST_F(CalendarRedirect, ARedirectBeforeTheWaiterIsHandedOverAtInstall) {
    ASSERT_TRUE(handler.start("S"));
    EXPECT_EQ(exchange("GET /cb?code=early&state=S HTTP/1.1\r\n\r\n"), reply(kConnected));
    wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(), "early");
}

TEST_F(CalendarRedirect, ACancelBeforeAnyWaiterIsParkedUntilTheNextStart) {
    ASSERT_TRUE(handler.start("S"));
    handler.cancel();
    EXPECT_FALSE(handler.isListening());
    wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error().description(), "Calendar connection cancelled.");

    // The first parked cancellation was used up by the wait above, so a second one is parked here
    // for start() to discard.
    handler.cancel();
    ASSERT_TRUE(handler.start("S"));
    wait();
    test::settle();
    EXPECT_FALSE(result.has_value()) << "a new start forgets the parked cancellation";
    // A second start while listening opens the port again.
    ASSERT_TRUE(handler.start("T"));
    // wait() is not called again: the waiter installed under "S" receives the code, which is now
    // judged against "T".
    EXPECT_EQ(exchange("GET /cb?code=Y&state=T HTTP/1.1\r\n\r\n"), reply(kConnected));
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->value(), "Y");
}

TEST_F(CalendarRedirect, TheWaitEndsAfterFiveMinutes) {
    ASSERT_TRUE(handler.start("S"));
    wait();
    // The limit is inclusive: at 299 seconds the wait is still open, and one more second makes the
    // 300 that end it.
    clock->advance(299);
    handler.tick();
    test::settle();
    EXPECT_FALSE(result.has_value());
    clock->advance(1);
    handler.tick();
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->error().description(), "Calendar connection timed out. Please try again.");
}

TEST_F(CalendarRedirect, APortHeldElsewhereIsNamed) {
    // Holds the handler's own address and port until the test ends, so start() cannot listen.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, NylasAuthHandler::kPort));
    const auto started = handler.start("S");
    ASSERT_FALSE(started);
    // The port number is spelled out in the message, so a change of kPort has to be repeated here.
    EXPECT_EQ(started.error().description(),
              "Calendar authentication failed: Couldn't open the calendar sign-in port (8976). Another app may be signing "
              "in to a calendar right now — finish or close that, then try again.");
}

TEST(CalendarRedirectPages, CountBytesNotCharacters) {
    EXPECT_EQ(NylasAuthPages::connected().toUtf8(), kConnected);
    EXPECT_EQ(NylasAuthPages::invalidState().toUtf8(), kStatePage);
    // The check mark takes one unit in the QString and three bytes in UTF-8, so the byte array
    // must be the longer one.
    EXPECT_GT(kConnected.size(), NylasAuthPages::connected().size());
}

}  // namespace
}  // namespace quorix
