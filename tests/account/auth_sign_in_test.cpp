#include "auth_fixture.h"

#include "account/sign_in_pages.h"
#include "support/message_capture.h"
#include "support/stand_in_browser.h"

#include <QTcpSocket>
#include <QUrlQuery>

namespace quorix {
namespace {

using test::AuthFixture;

// Stops right after "Content-Length: " so that reply() can append the number. Header order and
// spacing are part of the expected bytes.
const QByteArray kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";

// Ends with the card element still open; page() adds the body and the closing tags.
const char* const kFrame =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorix</title><style>\n"
    "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
    "body { font-family: -apple-system, BlinkMacSystemFont, 'Inter', sans-serif; display: flex; justify-content: center; "
    "align-items: center; height: 100vh; background: #000; color: #fff; }\n"
    ".card { text-align: center; max-width: 400px; padding: 48px; background: #111; border: 1px solid #333; "
    "border-radius: 12px; }\n"
    ".icon { width: 56px; height: 56px; margin: 0 auto 24px; background: rgba(80, 227, 194, 0.1); border-radius: 50%; "
    "display: flex; align-items: center; justify-content: center; font-size: 28px; }\n"
    "h2 { font-size: 22px; font-weight: 600; margin-bottom: 8px; }\n"
    "p { color: #888; font-size: 15px; line-height: 1.5; }\n"
    ".brand { margin-top: 32px; color: #444; font-size: 13px; }\n"
    "</style></head><body><div class=\"card\">";

// Closes the three elements that kFrame leaves open: the card, the body and the document.
QByteArray page(const QByteArray& body) { return QByteArray(kFrame) + body + "</div></body></html>"; }

// The length is counted in bytes, not characters: the check mark in the signed-in page adds 3 to
// it. The header announces the close that exchange() relies on to know the reply is complete.
QByteArray reply(const QByteArray& page) {
    return kHead + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// This page has line breaks between its elements and the others have none. The comparison is
// exact, so tidying the whitespace here breaks the test.
const QByteArray kSignedInPage = page(
    "\n<div class=\"icon\">\xe2\x9c\x93</div>\n"
    "<h2>Signed In</h2>\n"
    "<p>You can close this tab and return to Quorix.</p>\n"
    "<p class=\"brand\">Quorix</p>\n"
    "<script>setTimeout(function(){ window.close(); }, 2000);</script>\n");
const QByteArray kBrandPage = page("<p class=\"brand\">Quorix</p>");
const QByteArray kInvalidPage = page("<h2>Invalid request</h2>");

TEST(SignInPages, AreTheGoldenPages) {
    EXPECT_EQ(SignInPages::signedIn().toUtf8(), kSignedInPage);
    EXPECT_EQ(SignInPages::brandOnly().toUtf8(), kBrandPage);
    EXPECT_EQ(SignInPages::invalidRequest().toUtf8(), kInvalidPage);
    // The ampersand has to be escaped before the other characters or in the same pass. Escaped
    // last, it would turn "&lt;" into "&amp;lt;".
    EXPECT_EQ(SignInPages::failure("a < b & \"c\"").toUtf8(),
              page("<div class=\"icon\">\xe2\x9c\x97</div><h2>Sign-In Failed</h2><p>a &lt; b &amp; &quot;c&quot;</p>"
                   "<p class=\"brand\">Quorix</p>"));
}

// Sends raw bytes to the listener and reads everything until it closes.
QByteArray exchange(quint16 port, const QByteArray& request, bool closeWithoutSending = false) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // connectToHost() only starts the connection, so the state is polled before anything is sent.
    EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The empty result equals the empty expected reply of a case in which the listener has nothing
    // to answer.
    if (closeWithoutSending) {
        socket.disconnectFromHost();
        return {};
    }
    socket.write(request);
    QByteArray received;
    // Collects data on each poll and stops once the socket is unconnected. A listener that
    // answered but kept the connection open would fail this wait, so the close is tested along
    // with the bytes.
    EXPECT_TRUE(test::waitUntil([&] {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    // Adds whatever is still buffered after the last poll.
    return received + socket.readAll();
}

class InteractiveSignIn : public AuthFixture {
protected:
    void SetUp() override {
        AuthFixture::SetUp();
        // A fatal failure or a skip in the base SetUp() returns from that function only, so
        // without this check the lines below would run on a half-built fixture.
        if (HasFatalFailure() || IsSkipped()) return;
        // The browser is given the test server's certificates so that it can open the server's
        // https pages.
        browser = std::make_unique<test::StandInBrowser>(server.caCertificates());
        browserOpener = browser->opener();
    }
    void TearDown() override {
        // Torn down in the reverse order of SetUp(), the browser before the fixture it was built
        // on.
        browser.reset();
        AuthFixture::TearDown();
    }

    // Starts a sign-in that a user leaves in the browser; answers the loopback port.
    quint16 startWaiting(AuthService& auth) {
        // The address is recorded but its redirect is not followed, so the sign-in stays pending
        // until the test acts.
        browser->setFollows(false);
        // Taken before signIn(), so the wait below sees this attempt's address even if earlier
        // attempts have opened some.
        const qsizetype opened = browser->openedUrls().size();
        auth.signIn().then([this] { ++finishedSignIns; });
        EXPECT_TRUE(test::waitUntil([&] { return browser->openedUrls().size() > opened; }));
        // The callback address is itself percent-encoded inside the query of the opened address.
        // It must be fully decoded before QUrl can split it into host, path and port.
        const QUrl redirect(QUrlQuery(browser->openedUrls().last()).queryItemValue("redirect_to", QUrl::FullyDecoded));
        EXPECT_EQ(redirect.host(), "127.0.0.1");
        EXPECT_EQ(redirect.path(), "/auth/callback");
        EXPECT_EQ(redirect.port(), auth.boundPort());
        return static_cast<quint16>(redirect.port());
    }

    std::unique_ptr<test::StandInBrowser> browser;
    // Counts sign-ins that have ended, whether by success, error, timeout, cancelling or a
    // restart. Tests look at the service to learn which it was.
    int finishedSignIns = 0;
};

TEST_F(InteractiveSignIn, EndToEndThroughTheBrowser) {
    AuthService& auth = makeService();
    // Installed before signIn() so that it also catches the line about the listener starting.
    test::MessageCapture capture;
    bool done = false;
    auth.signIn().then([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The sign-in can finish before its tokens are written, so the stored pair is read only after
    // this wait.
    auth.waitForTokenWrites();

    EXPECT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_EQ(auth.addressToCopy(), std::nullopt) << "the opener brought the browser up";
    EXPECT_EQ(auth.userEmail(), QString("ada@example.com"));
    ASSERT_EQ(browser->followedRedirects().size(), 1);
    EXPECT_TRUE(browser->followedRedirects().first().toString().startsWith("http://127.0.0.1:"));
    // The browser keeps the page body without headers, so this compares with the page itself and
    // not with reply().
    EXPECT_EQ(browser->lastPage(), kSignedInPage);
    const std::optional<StoredSessionTokens> stored = AuthService::loadStoredTokens();
    ASSERT_TRUE(stored.has_value());
    // Asking the server shows that the stored token is the one it issued and still accepts, not
    // just some text.
    EXPECT_TRUE(server.refreshTokenIsLive(stored->refreshToken));
    // The verifier was used up; the session went to the client's store.
    EXPECT_EQ(KeychainHelper::read("supabase.auth.supabase.auth.token-code-verifier"), std::nullopt);
    EXPECT_TRUE(KeychainHelper::read("supabase.auth.supabase.auth.token").has_value());
    // Port 0 means that nothing is listening any more.
    EXPECT_EQ(auth.boundPort(), 0);
    EXPECT_TRUE(capture.contains("Sign-in successful: <private>"));
    EXPECT_TRUE(capture.contains("Listening on 127.0.0.1:"));
}

// Sends odd requests to one waiting sign-in, then ends it with a provider error. Sharing the
// listener means each later case also shows that the ones before it did not stop it.
TEST_F(InteractiveSignIn, TheListenerAnswersWhateverTheBrowserSends) {
    AuthService& auth = makeService();
    const quint16 port = startWaiting(auth);

    struct Case {
        const char* name;
        QByteArray request;
        QByteArray expected;  // the whole reply; empty: closed without one
        bool closeWithoutSending = false;
    };
    // In the first case the byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and
    // cannot continue it. That request is closed without a reply, while readable text that is no
    // valid request line gets the invalid-request page. Requests with neither code nor error get
    // the brand page.
    const std::vector<Case> cases = {
        {"invalid UTF-8", "GET /auth/callback?code=\xc3\x28 HTTP/1.1\r\n\r\n", {}},
        {"no data", {}, {}, true},
        {"one word", "HELLO\r\n\r\n", reply(kInvalidPage)},
        {"icon request", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", reply(kBrandPage)},
        {"no code, no error", "GET /auth/callback?state=x HTTP/1.1\r\n\r\n", reply(kBrandPage)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exchange(port, c.request, c.closeWithoutSending), c.expected) << c.name;
    }
    // A wrongly ended sign-in would show up a little later, so the test settles before it checks
    // that nothing happened.
    test::settle();
    // None of them ended the wait.
    EXPECT_TRUE(auth.isSigningIn());
    EXPECT_EQ(finishedSignIns, 0);

    // A provider error ends it, shown escaped in the page and plain in the message.
    const QByteArray failure = page(
        "<div class=\"icon\">\xe2\x9c\x97</div><h2>Sign-In Failed</h2><p>Denied &lt;b&gt; &quot;here&quot;</p>"
        "<p class=\"brand\">Quorix</p>");
    // The path is not the callback path, yet the error still ends the sign-in. The description
    // decodes to Denied <b> "here", which the page must escape and the error message must show as
    // it is.
    EXPECT_EQ(exchange(port, "GET /elsewhere?error=x&error_description=Denied%20%3Cb%3E%20%22here%22 HTTP/1.1\r\n\r\n"),
              reply(failure));
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
    EXPECT_EQ(auth.errorMessage(), QString("Sign-in failed: Denied <b> \"here\""));
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_EQ(auth.boundPort(), 0);
}

// Delivers a real code by hand, holds the server's token reply, and sends a second redirect in
// between. The first result must win.
TEST_F(InteractiveSignIn, ASecondRedirectGetsItsPageAndIsDropped) {
    AuthService& auth = makeService();
    const quint16 port = startWaiting(auth);
    // A real code for this sign-in, as the browser would bring it.
    QNetworkAccessManager network;
    // The browser only recorded this address, so the request below is the first to use it.
    QNetworkRequest authorize(browser->openedUrls().last());
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(server.caCertificates());
    authorize.setSslConfiguration(ssl);
    authorize.setRawHeader("apikey", "anon-key");
    // With manual redirects the reply finishes at the redirect itself. Its Location header, which
    // carries the code, can then be read without the callback being visited.
    authorize.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> answer(network.get(authorize));
    ASSERT_TRUE(test::waitUntil([&] { return answer->isFinished(); }));
    const QUrl location = QUrl::fromEncoded(answer->rawHeader("Location"));

    // Must be set before the code is delivered, or the exchange could finish before the second
    // redirect is sent.
    server.setHoldTokenReplies(true);
    // Removing the scheme and authority leaves the path and query, which is what an HTTP request
    // line holds. The signed-in page comes back although the token reply is still held.
    EXPECT_EQ(exchange(port, "GET " + location.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n\r\n"),
              reply(kSignedInPage));
    // One held reply proves that the exchange is under way when the late redirect arrives.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldReplies() == 1; }));
    // While the code is exchanged the listener still answers; the later result goes nowhere.
    EXPECT_EQ(exchange(port, "GET /auth/callback?error=late HTTP/1.1\r\n\r\n"),
              reply(page("<div class=\"icon\">\xe2\x9c\x97</div><h2>Sign-In Failed</h2><p>late</p>"
                         "<p class=\"brand\">Quorix</p>")));
    ASSERT_TRUE(server.releaseHeldReply());
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
    // The late error was shown in its own page but changed neither the result nor the message.
    EXPECT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
}

// A browser tab closed by mistake, or a browser that never came up: pressing again starts over
// with a fresh listener and verifier, and the new page is the one that signs in.
TEST_F(InteractiveSignIn, ASecondPressWhileWaitingStartsOver) {
    AuthService& auth = makeService();
    const quint16 firstPort = startWaiting(auth);
    EXPECT_TRUE(auth.isWaitingForBrowser());
    // The challenge is derived from the verifier, so a different challenge later proves that a new
    // verifier was made.
    const QString firstChallenge = QUrlQuery(browser->openedUrls().first()).queryItemValue("code_challenge");

    // Called directly and not through startWaiting(), because here the first attempt is still
    // pending and ends as a result of this call.
    auth.signIn().then([this] { ++finishedSignIns; });
    ASSERT_TRUE(test::waitUntil([&] { return browser->openedUrls().size() == 2; })) << "the browser is opened again";
    const auto secondPort = static_cast<quint16>(
        QUrl(QUrlQuery(browser->openedUrls().last()).queryItemValue("redirect_to", QUrl::FullyDecoded)).port());
    EXPECT_NE(QUrlQuery(browser->openedUrls().last()).queryItemValue("code_challenge"), firstChallenge);
    EXPECT_EQ(auth.boundPort(), secondPort);
    test::settle();
    // One ending is the first attempt giving way; the second is still waiting, as the next check
    // shows.
    EXPECT_EQ(finishedSignIns, 1) << "the first attempt ended";
    EXPECT_TRUE(auth.isWaitingForBrowser());
    EXPECT_EQ(auth.errorMessage(), std::nullopt) << "quietly";
    // The system may hand out the same port again. Then a connection to it would reach the new
    // listener, so the old port is tried only if the two differ.
    if (firstPort != secondPort) {
        QTcpSocket stale;
        stale.connectToHost(QHostAddress::LocalHost, firstPort);
        EXPECT_TRUE(test::waitUntil([&] { return stale.state() == QAbstractSocket::UnconnectedState; }));
    }

    // The second page signs in.
    browser->setFollows(true);
    // Opens the second address again, this time with following turned on, so the redirect reaches
    // the new listener.
    browser->open(browser->openedUrls().last());
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 2; }));
    EXPECT_TRUE(auth.isAuthenticated());
    EXPECT_FALSE(auth.isWaitingForBrowser());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
}

TEST_F(InteractiveSignIn, WaitingForTheBrowserCanBeCancelled) {
    AuthService& auth = makeService();
    startWaiting(auth);
    // Cancelling ends the pending sign-in through the same continuation as other endings, but
    // leaves a message, unlike a restart.
    auth.cancelSignIn();
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
    EXPECT_FALSE(auth.isWaitingForBrowser());
    EXPECT_FALSE(auth.isSigningIn());
    EXPECT_EQ(auth.errorMessage(), QString("Sign-in was cancelled"));
    EXPECT_EQ(auth.boundPort(), 0);
}

// The desktop's opener starts but no browser comes up (xdg-open's "no method available"), or there
// is no opener at all: the user is told so, with the page's address to open by hand, and the
// sign-in keeps waiting for that page's redirect.
TEST_F(InteractiveSignIn, ABrowserThatCannotBeOpenedIsSaidPlainlyWithTheAddressToCopy) {
    // Lives outside the loop because both cases build their opener path from it.
    const test::FailingOpener failing;
    struct Case {
        const char* name;
        QString opener;
    };
    const std::vector<Case> cases = {
        {"the opener finds no browser", failing.program()},
        {"no opener is installed", failing.program() + QStringLiteral(".missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case afresh, so that the session signed in by the first case does not carry
        // over to the second.
        resetWorld();
        // Replaces the opener set in SetUp() and has to come before makeService().
        browserOpener = c.opener;
        AuthService& auth = makeService();
        test::MessageCapture capture;
        // The browser is shared by both cases and has already been used by hand in the first, so
        // the count is compared with this value and not with 0.
        const qsizetype opened = browser->openedUrls().size();
        bool done = false;
        auth.signIn().then([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return auth.addressToCopy().has_value(); }));
        EXPECT_EQ(auth.errorMessage(),
                  QString("No web browser could be opened. To sign in, copy this address into your web browser:"));
        EXPECT_TRUE(auth.isWaitingForBrowser()) << "the page opened by hand can still sign in";
        EXPECT_TRUE(capture.contains("No web browser could be opened: ")) << capture.lines().join('\n').toStdString();
        EXPECT_EQ(browser->openedUrls().size(), opened) << "no browser was reached";
        const QUrl page(*auth.addressToCopy());
        EXPECT_EQ(page.scheme(), "https");
        // The address offered for copying must lead back to the listener that is waiting now.
        EXPECT_EQ(QUrl(QUrlQuery(page).queryItemValue("redirect_to", QUrl::FullyDecoded)).port(), auth.boundPort());

        // The user pastes the address into a browser.
        browser->open(page);
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        auth.waitForTokenWrites();
        EXPECT_TRUE(auth.isAuthenticated());
        EXPECT_EQ(auth.errorMessage(), std::nullopt);
        EXPECT_EQ(auth.addressToCopy(), std::nullopt);
        EXPECT_FALSE(auth.isWaitingForBrowser());
    }
}

TEST_F(InteractiveSignIn, GivesUpAfterFiveMinutes) {
    AuthService& auth = makeService();
    const quint16 port = startWaiting(auth);
    // 299 seconds is one short of the limit, so this tick must not end the wait. One more second
    // makes 300, which is five minutes. The timeout is checked in tick(), so moving the clock
    // alone is not enough.
    clock->advance(299);
    auth.tick();
    test::settle();
    EXPECT_EQ(finishedSignIns, 0);
    clock->advance(1);
    auth.tick();
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
    EXPECT_EQ(auth.errorMessage(), QString("Sign-in failed: Sign-in timed out after 5 minutes"));
    EXPECT_EQ(auth.boundPort(), 0);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(test::waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    // A refused connection shows that the listener is closed, not merely silent.
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

// Had the limit been measured by system time, one hour back would leave the sign-in waiting at 300
// seconds (300 - 3600 = -3300), and one hour forward would end it at the first tick.
TEST_F(InteractiveSignIn, TheFiveMinutesAreTimeThatPassedWhateverTheSystemTimeSays) {
    for (const qint64 step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        AuthService& auth = makeService();
        // Both rounds run in one fixture, so the count from the first must be cleared.
        finishedSignIns = 0;
        startWaiting(auth);
        clock->set(clock->now().addSecs(step));  // the system time is changed
        clock->advance(299);
        auth.tick();
        test::settle();
        EXPECT_EQ(finishedSignIns, 0);
        clock->advance(1);
        auth.tick();
        ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
        EXPECT_EQ(auth.errorMessage(), QString("Sign-in failed: Sign-in timed out after 5 minutes"));
    }
}

TEST_F(InteractiveSignIn, AFailedExchangeIsReportedWithoutAddressOrReply) {
    AuthService& auth = makeService();
    const quint16 port = startWaiting(auth);
    test::MessageCapture capture;
    // The page is sent before the code has been exchanged, so even a forged code gets the
    // signed-in page. The failure appears in the application.
    EXPECT_EQ(exchange(port, "GET /auth/callback?code=forged HTTP/1.1\r\n\r\n"), reply(kSignedInPage));
    ASSERT_TRUE(test::waitUntil([&] { return finishedSignIns == 1; }));
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_EQ(auth.errorMessage(), QString("The sign-in service answered with status 400"));
    EXPECT_TRUE(capture.contains("Sign-in error: The sign-in service answered with status 400"));
    // Neither the service's address nor the error code from its reply may reach the log; the
    // status number is enough.
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains("https://") || line.contains("invalid_grant")) << line.toStdString();
    }
}

}  // namespace
}  // namespace quorix
