/*
 * Checks the steps an OAuth redirect goes through, without opening a socket. The first line of a
 * request is read into query items, the items and an expected state become a callback result, and
 * a reply is built as bytes. The later tests cover the handover of a result to a waiting task,
 * first through the gate alone, then with the gate and a time limit both feeding one settle
 * function. No event loop runs, so each result is read straight after the call that should have
 * produced it.
 */
#include "platform/oauth_loopback/loopback_reply.h"
#include "platform/oauth_loopback/loopback_request.h"
#include "platform/oauth_loopback/oauth_callback.h"
#include "platform/oauth_loopback/oauth_continuation_gate.h"
#include "platform/oauth_loopback/settle_once.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorix {
namespace {

using Kind = OAuthCallbackResult::Kind;

struct CallbackCase {
    const char* name;
    const char* query;
    // Absent means the state is not compared. Present but empty is a different case: it rejects
    // the code even when the redirect carries an empty state as well.
    std::optional<QString> expectedState;
    OAuthCallbackResult result;
};

// Reading a redirect's query, as both loopback listeners do.
TEST(OAuthCallbackParsing, ReadsTheRedirectQuery) {
    // The rows pin an order: a non-empty code first, then error_description, then error. An empty
    // value is not the same as no value: "error_description=" hides the error and gives empty,
    // while a bare "error_description" falls back to it.
    const std::vector<CallbackCase> cases = {
        {"code without expected state", "code=abc", std::nullopt, {Kind::code, "abc"}},
        {"first code wins", "code=first&code=second", std::nullopt, {Kind::code, "first"}},
        {"code and matching state", "code=X&state=s1", QString("s1"), {Kind::code, "X"}},
        {"state differing in case", "code=X&state=S1", QString("s1"), {Kind::invalidState, ""}},
        {"missing state", "code=X", QString("s1"), {Kind::invalidState, ""}},
        {"state item without value", "code=X&state", QString("s1"), {Kind::invalidState, ""}},
        {"empty expected state never matches", "code=X&state=", QString(""), {Kind::empty, ""}},
        {"code wins over error", "code=X&error=access_denied", std::nullopt, {Kind::code, "X"}},
        {"code with error still checks state", "code=X&error=e&state=bad", QString("s1"), {Kind::invalidState, ""}},
        {"error alone", "error=access_denied", std::nullopt, {Kind::error, "access_denied"}},
        {"description before error", "error=e&error_description=Bad%20thing", std::nullopt, {Kind::error, "Bad thing"}},
        {"empty description hides error", "error=access_denied&error_description=", std::nullopt, {Kind::empty, ""}},
        {"description without value falls back", "error=access_denied&error_description", std::nullopt,
         {Kind::error, "access_denied"}},
        {"empty code and no error", "code=", std::nullopt, {Kind::empty, ""}},
        {"plus stays plus", "code=a+b%2Bc", std::nullopt, {Kind::code, "a+b+c"}},
        {"names are case-sensitive", "Code=X", std::nullopt, {Kind::empty, ""}},
        {"no query", "", std::nullopt, {Kind::empty, ""}},
    };
    for (const CallbackCase& c : cases) {
        // Each row covers splitting, decoding and judging together. In "a+b%2Bc" the %2B is
        // decoded and the plus is not read as a space, so the code is "a+b+c".
        EXPECT_EQ(parseOAuthCallback(callbackQueryItems(QString::fromUtf8(c.query)), c.expectedState), c.result)
            << c.name;
    }
}

struct RequestCase {
    const char* name;
    std::optional<QByteArray> data;
    LoopbackRequest::Kind kind;
    QList<CallbackQueryItem> items;
};

TEST(LoopbackRequestReading, JudgesTheFirstLineOnly) {
    using RK = LoopbackRequest::Kind;
    // Data that is missing, empty or not UTF-8 is dropped, while readable text without a usable
    // target is invalid. Method and path are not judged, so the icon request is a query with no
    // items, and a "?code=Y" in a header line must not count.
    const std::vector<RequestCase> cases = {
        {"no data", std::nullopt, RK::drop, {}},
        {"empty data", QByteArray(), RK::drop, {}},
        {"invalid UTF-8", QByteArray("GET /auth/callback?code=\xff\xfe HTTP/1.1\r\n\r\n"), RK::drop, {}},
        {"one word", QByteArray("GARBAGE\r\n\r\n"), RK::invalid, {}},
        {"target that is no address", QByteArray("GET /a?code=%zz HTTP/1.1\r\n\r\n"), RK::invalid, {}},
        {"icon without query", QByteArray("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), RK::query, {}},
        {"any method and path", QByteArray("POST /anything?code=X&state HTTP/1.1\r\n\r\n"), RK::query,
         {{"code", QString("X")}, {"state", std::nullopt}}},
        {"only the first line counts", QByteArray("GET /cb HTTP/1.1\r\nX: /cb?code=Y\r\n\r\n"), RK::query, {}},
        {"line without a version", QByteArray("GET /cb?code=Z"), RK::query, {{"code", QString("Z")}}},
    };
    for (const RequestCase& c : cases) {
        const LoopbackRequest request = readLoopbackRequest(c.data);
        EXPECT_EQ(request.kind, c.kind) << c.name;
        // Compared for dropped and invalid requests too, which must carry no items.
        EXPECT_EQ(request.items, c.items) << c.name;
    }
}

TEST(LoopbackReplies, EscapeInOrderAndCountUtf8Bytes) {
    // The ampersand has to be replaced before the other characters, or the one in a fresh "&lt;"
    // would be escaped again. Text that already holds "&amp;" is escaped once more, and single
    // quotes stay.
    EXPECT_EQ(escapeHtml("a & <b> \"c\" 'd' &amp;"), "a &amp; &lt;b&gt; &quot;c&quot; 'd' &amp;amp;");

    // Both characters take three bytes in UTF-8, so the length is 2 x 3 = 6. Counting characters
    // would announce 2 and cut the page short.
    const QByteArray reply = loopbackReply(QStringLiteral("\u2713\u2717"));
    EXPECT_EQ(reply, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n"
                                "Connection: close\r\n\r\n\xe2\x9c\x93\xe2\x9c\x97"));
    EXPECT_EQ(loopbackPage("h2 {}\n", "<p>x</p>"),
              "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorix</title><style>\nh2 {}\n"
              "</style></head><body><div class=\"card\"><p>x</p></div></body></html>");
}

struct TestError {
    QString what;
    static TestError taskCancelled() { return {"cancelled"}; }
    friend bool operator==(const TestError&, const TestError&) = default;
};

using Gate = OAuthContinuationGate<TestError>;
using GateResult = Gate::Result;

// Records what one waiter was resumed with.
struct Waiter {
    // A list and not a single value, so that being resumed twice shows up as a size of 2.
    std::vector<GateResult> got;
    Gate::Waiter callback() {
        return [this](GateResult r) { got.push_back(std::move(r)); };
    }
};

TEST(OAuthContinuationGate, HandsOverExactlyOneResult) {
    {
        SCOPED_TRACE("a result reaches the waiting task; later ones are dropped");
        Gate gate;
        Waiter waiter;
        gate.install(waiter.callback());
        EXPECT_TRUE(gate.finish(QString("code-1")));
        EXPECT_FALSE(gate.finish(QString("code-2")));
        ASSERT_EQ(waiter.got.size(), 1u);
        EXPECT_EQ(waiter.got[0], GateResult("code-1"));
        EXPECT_FALSE(gate.hasWaiter());
    }
    {
        SCOPED_TRACE("a result before the waiter is parked; the first parked wins");
        Gate gate;
        // With nobody waiting the result is kept and finish() still returns true. The second one
        // is refused, and install() then hands over "early" before it returns.
        EXPECT_TRUE(gate.finish(QString("early")));
        EXPECT_FALSE(gate.finish(QString("later")));
        Waiter waiter;
        gate.install(waiter.callback());
        ASSERT_EQ(waiter.got.size(), 1u);
        EXPECT_EQ(waiter.got[0], GateResult("early"));
        EXPECT_TRUE(gate.isFinished());
    }
    {
        SCOPED_TRACE("a newer waiter cancels the older one");
        Gate gate;
        Waiter first;
        Waiter second;
        gate.install(first.callback());
        // The older waiter is resumed with the cancellation inside this call, so it is not left
        // waiting for a code that goes to the newer one.
        gate.install(second.callback());
        ASSERT_EQ(first.got.size(), 1u);
        EXPECT_EQ(first.got[0], GateResult(std::unexpected(TestError::taskCancelled())));
        gate.finish(QString("code"));
        ASSERT_EQ(second.got.size(), 1u);
        EXPECT_EQ(second.got[0], GateResult("code"));
    }
    {
        SCOPED_TRACE("a cancellation parked before any waiter fails the next wait; reset forgets it");
        Gate gate;
        gate.finish(std::unexpected(TestError{"cancelled by the user"}));
        Waiter waiter;
        gate.install(waiter.callback());
        ASSERT_EQ(waiter.got.size(), 1u);
        EXPECT_FALSE(waiter.got[0].has_value());

        Gate another;
        another.finish(std::unexpected(TestError{"left from an earlier attempt"}));
        // Without the reset, the parked error would end the new attempt's wait at once, as it did
        // for the gate above.
        another.reset();
        Waiter fresh;
        another.install(fresh.callback());
        EXPECT_TRUE(fresh.got.empty());
        EXPECT_TRUE(another.hasWaiter());
    }
}

// The waiting task's end of a wait: whichever of the redirect and the time limit comes first.
TEST(SettleOnce, TheFirstResultEndsTheWait) {
    {
        SCOPED_TRACE("a redirect through the gate settles the wait; a later time limit is ignored");
        Gate gate;
        SettleOnce<GateResult> wait = settleOnce<GateResult>();
        gate.install(wait.settle);
        EXPECT_FALSE(wait.ended.isFinished());
        gate.finish(QString("code"));
        wait.settle(std::unexpected(TestError{"timed out"}));
        // Checked first because result() on an unfinished future would block. The count matters as
        // well: result() returns the first entry and would not reveal a second one added by the
        // late time limit.
        ASSERT_TRUE(wait.ended.isFinished());
        ASSERT_EQ(wait.ended.resultCount(), 1);
        EXPECT_EQ(wait.ended.result(), GateResult("code"));
    }
    {
        SCOPED_TRACE("a time limit first: the gate's cancellation of the waiter does not replace it");
        Gate gate;
        SettleOnce<GateResult> wait = settleOnce<GateResult>();
        gate.install(wait.settle);
        // Settling directly does not tell the gate, which still holds its waiter. The finish()
        // below therefore calls settle a second time, and that call must change nothing.
        wait.settle(std::unexpected(TestError{"timed out"}));
        gate.finish(std::unexpected(TestError::taskCancelled()));
        ASSERT_EQ(wait.ended.resultCount(), 1);
        EXPECT_EQ(wait.ended.result(), GateResult(std::unexpected(TestError{"timed out"})));
    }
}

}  // namespace
}  // namespace quorix
