// Verifying, storing and forgetting tool tokens against loopback peers and the real keyring.
#include "integration_fixture.h"

#include "support/event_loop.h"
#include "support/locked_keyring.h"
#include "support/message_capture.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

namespace quorix {
namespace {

using test::IntegrationFixture;
using test::LockedKeyring;
using P = IntegrationPlatform;

// Adds the accounts the peers accept. A token that is not registered here, such as xoxb-revoked,
// is refused by the peer, which is how the refusal cases below get their replies.
class IntegrationServiceTest : public IntegrationFixture {
protected:
    void SetUp() override {
        IntegrationFixture::SetUp();
        // A failed ASSERT or a skip in the base SetUp returns from that function only. Without
        // this check the code below would go on with peers that may not have started.
        if (HasFatalFailure() || IsSkipped()) return;
        peers.addSlackToken("xoxb-good", "quorix-bot", "Acme", "https://acme.slack.com/", QByteArray("channels:history,chat:write"));
        // This token is accepted but lacks channels:history, the scope whose absence the service
        // reports as missing.
        peers.addSlackToken("xoxp-narrow", "ada", "Acme", "https://acme.slack.com/", QByteArray("users:read"));
        peers.addNotionToken("ntn_good", "Quorix sync");
        peers.addLinearToken("lin_api_good", "Grace");
        peers.addLinearToken("lin_oauth_good", "Grace (OAuth)");
    }

    // QCoro::waitFor runs a local event loop until the task ends, so network replies are still
    // handled while the test reads like blocking code. It verifies without storing, unlike connect
    // below.
    std::expected<IntegrationService::VerifyResult, IntegrationError> verify(const QString& token, P platform) {
        return QCoro::waitFor(service->verifyToken(token, platform));
    }
    std::expected<IntegrationService::VerifyResult, IntegrationError> connect(P platform, const QString& token) {
        return QCoro::waitFor(service->connect(platform, token));
    }
};

// Compares whole results, errors included, so a change in the wording of a refusal fails here as
// well as a change in the parsed fields.
TEST_F(IntegrationServiceTest, VerifiesEachToolsTokensOnItsWire) {
    struct Case {
        const char* name;
        P platform;
        QString token;
        std::expected<IntegrationService::VerifyResult, IntegrationError> expected;
    };
    // The members of the expected result are the display name, two optional texts for the
    // workspace and its address, the granted scopes and the missing scopes. Slack fills them from
    // its reply and scopes header; for Notion and Linear only the name is set.
    const std::vector<Case> cases = {
        {"Slack bot token", P::slack, "xoxb-good",
         IntegrationVerifyResult{"quorix-bot", QStringLiteral("Acme"), QStringLiteral("https://acme.slack.com/"),
                                 {"channels:history", "chat:write"}, {}}},
        {"Slack user token without the history scope", P::slack, "xoxp-narrow",
         IntegrationVerifyResult{"ada", QStringLiteral("Acme"), QStringLiteral("https://acme.slack.com/"), {"users:read"},
                                 {"channels:history"}}},
        {"Slack token the tool refuses", P::slack, "xoxb-revoked",
         std::unexpected(IntegrationError::invalidToken(P::slack, "Slack rejected this token: `invalid_auth`"))},
        {"Notion current secret", P::notion, "ntn_good", IntegrationVerifyResult{"Quorix sync", {}, {}, {}, {}}},
        {"Notion secret the tool refuses", P::notion, "secret_old",
         std::unexpected(IntegrationError::invalidToken(P::notion, "Notion rejected this token: API token is invalid."))},
        {"Linear personal key, sent bare", P::linear, "lin_api_good", IntegrationVerifyResult{"Grace", {}, {}, {}, {}}},
        {"Linear OAuth token, sent as Bearer", P::linear, "lin_oauth_good",
         IntegrationVerifyResult{"Grace (OAuth)", {}, {}, {}, {}}},
        {"Linear key the tool refuses", P::linear, "lin_api_wrong",
         std::unexpected(IntegrationError::invalidToken(P::linear, "Linear rejected this token: Authentication required, not authenticated"))},
        {"surrounding blanks and line breaks are trimmed", P::linear, " \n lin_api_good\t\n",
         IntegrationVerifyResult{"Grace", {}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify(c.token, c.platform), c.expected) << c.name;
    }
    // Nine cases must leave nine requests: a retry or an extra lookup would raise the count, and a
    // token refused locally would lower it.
    EXPECT_EQ(peers.server().requests().size(), cases.size()) << "one request per check";
}

// Covers the refusals decided from the token and the platform alone. The request list is checked
// once at the end, so one request from one case is enough to fail the test.
TEST_F(IntegrationServiceTest, RefusesBeforeAnyRequest) {
    struct Case {
        const char* name;
        P platform;
        QString token;
        IntegrationError expected;
    };
    // The two Jira rows fix the order of the checks: a blank token is reported as empty even for a
    // tool that cannot be verified, and only a token with content reaches the "not implemented"
    // answer. The last two rows use tokens that are good for another tool, so the form check has
    // to depend on the platform.
    const std::vector<Case> cases = {
        {"blank Slack", P::slack, " \n\t ", IntegrationError::invalidToken(P::slack, "Token is empty")},
        {"blank Jira", P::jira, "  ", IntegrationError::invalidToken(P::jira, "Token is empty")},
        {"Jira is not verified", P::jira, "abc", IntegrationError::apiError("Verification not implemented for jira")},
        {"Slack app-level token", P::slack, "xapp-1-A", IntegrationError::invalidToken(P::slack, IntegrationWire::slackTokenFormMessage())},
        {"Notion token of another tool", P::notion, "lin_api_good",
         IntegrationError::invalidToken(P::notion, IntegrationWire::notionTokenFormMessage())},
        {"Linear token of another tool", P::linear, "xoxb-good",
         IntegrationError::invalidToken(P::linear, IntegrationWire::linearTokenFormMessage())},
    };
    for (const Case& c : cases) {
        const auto result = verify(c.token, c.platform);
        // Calling error() on a result that holds a value is undefined, so this has to stop the
        // test instead of merely recording a failure.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
    EXPECT_TRUE(peers.server().requests().isEmpty());
}

// Follows one service through connect, replace, refusal and disconnect. The steps build on each
// other: each one starts from the token and the set left by the one before, and the signal count
// at the end sums them up.
TEST_F(IntegrationServiceTest, ConnectStoresTheTrimmedTokenAndDisconnectForgetsIt) {
    // The spy has to be attached before the first connect, or the count checked at the end would
    // be one short.
    QSignalSpy changed(service.get(), &IntegrationService::connectedPlatformsChanged);
    const auto connected = connect(P::linear, QStringLiteral("  lin_api_good\n"));
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->displayName, "Grace");
    // Reads the keychain directly, so it shows what was written and not what the service
    // remembers. The blanks and the line feed around the token must be gone here too, not just in
    // the request.
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_api_good"));
    EXPECT_EQ(service->connectedPlatforms(), QSet<QString>{"linear"});

    // Connecting again replaces the token in place and leaves the set as it was.
    ASSERT_TRUE(connect(P::linear, QStringLiteral("lin_oauth_good")).has_value());
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_oauth_good"));
    EXPECT_EQ(service->connectedPlatforms(), QSet<QString>{"linear"});

    // A failed verification keeps the stored token and the set.
    const auto refused = connect(P::linear, QStringLiteral("lin_api_wrong"));
    ASSERT_FALSE(refused.has_value());
    // The log text is a fixed class. The tool's own message stays in the error and does not reach
    // the log line.
    EXPECT_EQ(logDescription(refused.error()), "token rejected");
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_oauth_good"));
    EXPECT_EQ(service->connectedPlatforms(), QSet<QString>{"linear"});

    // waitForFinished blocks this thread without running its event loop, so the deletion must be
    // able to complete without help from this thread.
    service->disconnect(P::linear).waitForFinished();
    EXPECT_FALSE(storedToken(P::linear).has_value());
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());
    service->disconnect(P::notion).waitForFinished();  // nothing stored: silent
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());
    // The signal follows each completed action and not a difference in the set: the second Linear
    // connect and the Notion disconnect leave the set equal but still count. The refused connect
    // adds nothing, which gives 1 + 1 + 1 + 1 = 4.
    EXPECT_EQ(changed.size(), 4) << "connect, connect, disconnect, disconnect";

    // Unlike connect and disconnect, the setter compares first: the set is already empty, so the
    // count stays at 4.
    service->setConnectedPlatforms({});
    EXPECT_EQ(changed.size(), 4) << "assigning an equal set notifies no one";
}

// The token is a good one and the start of the reply says ok, so the size is the one thing that
// can make this connect fail.
TEST_F(IntegrationServiceTest, AReplyOverTheSizeLimitIsAbortedAndNothingIsStored) {
    // The tool's usual answer followed by 64 MB of blanks (still valid JSON), with no length announced.
    peers.overrideNext("/api/auth.test",
                       test::ScriptedReply::streamed(
                           test::ScriptedReply::raw(200, R"({"ok":true,"user":"quorix-bot","team":"Acme"})"), 64LL << 20));
    // 64LL << 20 is 67,108,864 bytes, eight times the 8 MB limit. As no length is announced, the
    // service has to count the bytes as they arrive and cannot refuse from a header.
    const auto connected = connect(P::slack, QStringLiteral("xoxb-good"));
    ASSERT_FALSE(connected.has_value());
    // The kind is network and not parseError or invalidToken: the reply was cut off, so nothing
    // was learned about the token.
    EXPECT_EQ(connected.error().kind, IntegrationError::Kind::network);
    EXPECT_EQ(connected.error().text, QStringLiteral("The reply was larger than 8 MB and was not read."));
    EXPECT_FALSE(storedToken(P::slack).has_value());
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());
}

// Plays three rounds against a keyring that holds writes until it is unlocked. The prompts counter
// is never reset, so each round waits for the next number: 1 for the connect, 2 for the
// disconnect, 3 for the connect that is overtaken.
TEST_F(IntegrationServiceTest, ALockedKeyringNeverHoldsTheWindow) {
    // Wraps the backend in use at this moment, so it must be built before setBackend replaces that
    // one. Once unlocked, writes land in the same keychain that the fixture cleans up.
    auto keyring = std::make_shared<LockedKeyring>(KeychainHelper::backend());
    KeychainHelper::setBackend(keyring);
    // A failing ASSERT leaves the test early. The guard puts the default backend back on that path
    // too, so TearDown deletes the tokens without meeting a locked keyring.
    const auto restore = qScopeGuard([] { KeychainHelper::setBackend(nullptr); });

    // Connecting: verified, then the token waits for the unlock prompt while the window goes on.
    QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> connecting =
        service->connect(P::linear, QStringLiteral("lin_api_good"));
    // waitUntil keeps the event loop running, which the verification needs to finish. Reaching the
    // prompt therefore shows that the wait for the keyring does not block this thread.
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 1; }));
    EXPECT_TRUE(service->connectedPlatforms().isEmpty()) << "connected before the token was stored";
    keyring->unlock();
    // The task is moved into waitFor, which leaves the variable free to take a new task in the
    // third round.
    ASSERT_TRUE(QCoro::waitFor(std::move(connecting)).has_value());
    EXPECT_EQ(service->connectedPlatforms(), QSet<QString>{"linear"});
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_api_good"));

    // Disconnecting: unmarked at once, the delete follows once the keyring opens.
    keyring->lock();
    QFuture<void> deleting = service->disconnect(P::linear);
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 2; }));
    // This read goes through while the keyring is locked because the wrapper, built with its
    // default prompts, holds back writes alone. The quit test below asks for readsToo to change
    // that.
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_api_good")) << "deleted before the keyring opened";
    keyring->unlock();
    deleting.waitForFinished();
    EXPECT_FALSE(storedToken(P::linear).has_value());

    // A disconnect pressed while a connect waits to write wins: nothing stays stored or marked.
    keyring->lock();
    connecting = service->connect(P::linear, QStringLiteral("lin_api_good"));
    // The third prompt shows that verification is over and the token is waiting to be written.
    // Disconnecting earlier would test a different overlap.
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 3; }));
    deleting = service->disconnect(P::linear);
    keyring->unlock();
    // The overtaken connect still returns its verified result, so a value here does not mean that
    // the tool is connected. The set and the keychain checked below are what count.
    ASSERT_TRUE(QCoro::waitFor(std::move(connecting)).has_value());
    deleting.waitForFinished();
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());
    EXPECT_FALSE(storedToken(P::linear).has_value());
}

// A missing scope is a warning carried in a successful result, not an error: the caller gets the
// list to show, and the tool is marked as connected all the same.
TEST_F(IntegrationServiceTest, SlackTokenWithoutHistoryScopeIsStillConnected) {
    const auto connected = connect(P::slack, QStringLiteral("xoxp-narrow"));
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->missingScopes, QStringList{"channels:history"});
    EXPECT_EQ(service->connectedPlatforms(), QSet<QString>{"slack"});
}

TEST_F(IntegrationServiceTest, StartUpFillsTheSetFromTheKeychainUnlessAConnectionChangedMeanwhile) {
    // Saved past the service, as if left from an earlier session, so the set stays empty until the
    // load. The account names are spelled out here, which also pins the names that existing stored
    // tokens are found under.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_good"), QStringLiteral("integration_linear")).has_value());
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("ntn_good"), QStringLiteral("integration_notion")).has_value());
    QCoro::waitFor(service->loadConnectedPlatforms());
    EXPECT_EQ(service->connectedPlatforms(), (QSet<QString>{"linear", "notion"}));

    // A second service starts with an empty set of its own but reads the same keychain, where both
    // tokens are still stored.
    IntegrationService other;
    QCoro::Task<> loading = other.loadConnectedPlatforms();
    // The load has started but has not been awaited, so its result is applied after this
    // disconnect. If the load simply replaced the set with what it read, Notion could come back;
    // if it gave up altogether, Linear would be lost.
    other.disconnect(P::notion);  // while the keychain is being read
    QCoro::waitFor(std::move(loading));
    EXPECT_EQ(other.connectedPlatforms(), QSet<QString>{"linear"})
        << "the disconnect made during the load wins for its own tool, and the other stored tool stays";
}

// Two tools connected at once while the keyring waits for its unlock prompt, and a third tool
// disconnected meanwhile: each connected tool is marked when its own write is done, whatever the
// other tools' connections did in the meantime.
TEST_F(IntegrationServiceTest, ConnectsOfTwoToolsAtOnceBothEndConnected) {
    // As in the locked keyring test, the wrapper holds writes until unlock, which here keeps two
    // connects and one disconnect open at the same time.
    auto keyring = std::make_shared<LockedKeyring>(KeychainHelper::backend());
    KeychainHelper::setBackend(keyring);
    const auto restore = qScopeGuard([] { KeychainHelper::setBackend(nullptr); });

    QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> linear =
        service->connect(P::linear, QStringLiteral("lin_api_good"));
    // Waits until the Linear token is verified and its write is pending, so that the Notion
    // connect and the Slack disconnect both fall inside that wait.
    ASSERT_TRUE(test::waitUntil([&] { return keyring->prompts == 1; }));
    QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> notion =
        service->connect(P::notion, QStringLiteral("ntn_good"));
    // Slack has nothing stored, yet the call still counts as a change for Slack. Were changes
    // tracked for the service as a whole instead of per tool, this one would make the waiting
    // Linear connect look overtaken and leave it unmarked.
    service->disconnect(P::slack);  // while the Linear token waits to be written
    keyring->unlock();
    ASSERT_TRUE(QCoro::waitFor(std::move(linear)).has_value());
    ASSERT_TRUE(QCoro::waitFor(std::move(notion)).has_value());
    EXPECT_EQ(service->connectedPlatforms(), (QSet<QString>{"linear", "notion"}));
    EXPECT_EQ(storedToken(P::linear), QStringLiteral("lin_api_good"));
    EXPECT_EQ(storedToken(P::notion), QStringLiteral("ntn_good"));
}

// A Disconnect whose deletion still waits for the keyring when the quit comes is carried out
// before the quit goes on; a read waiting for the unlock prompt is not waited for.
TEST_F(IntegrationServiceTest, TheQuitWaitsForAPendingDeletionButNotForAPendingRead) {
    // Connects before the wrapper is installed, so this write needs no prompt and is not part of
    // the wrapper's counts.
    ASSERT_TRUE(connect(P::linear, QStringLiteral("lin_api_good")).has_value());
    // With readsToo, reads wait for the unlock as well. This is what lets the load below stay
    // pending.
    auto keyring = std::make_shared<LockedKeyring>(KeychainHelper::backend(), LockedKeyring::Prompts::readsToo);
    KeychainHelper::setBackend(keyring);
    const auto restore = qScopeGuard([] { KeychainHelper::setBackend(nullptr); });

    QCoro::Task<> loading = service->loadConnectedPlatforms();
    ASSERT_TRUE(test::waitUntil([&] { return keyring->readPrompts == 1; }));
    // A limit of 0 asks for the present state without waiting: true means that no write is
    // outstanding. The read is still open at this point, as readsDone confirms.
    EXPECT_TRUE(service->waitForKeyringWrites(0)) << "the read waiting for the unlock prompt holds the quit";
    EXPECT_EQ(keyring->readsDone, 0);

    service->disconnect(P::linear);  // queued behind the read
    EXPECT_FALSE(service->waitForKeyringWrites(0)) << "the deletion waits for the unlock prompt";
    keyring->unlock();
    // Called without a limit of its own, so it uses the default wait and gives the deletion time
    // to finish now that the keyring is open.
    EXPECT_TRUE(service->waitForKeyringWrites());
    EXPECT_EQ(keyring->done, 1);
    EXPECT_FALSE(storedToken(P::linear).has_value());
    // Lets the load end while the keyring and the service it uses are still alive, instead of
    // dropping a running task at the end of the test.
    QCoro::waitFor(std::move(loading));
}

// Goes through three states in turn: no token, a good token, and a token the server no longer
// accepts. Each needs its own answer, and the first must be given without using the network.
TEST_F(IntegrationServiceTest, IssueSearchUsesTheStoredTokenAndChecksTheStatus) {
    peers.addLinearIssue({QStringLiteral("ENG-42"), QStringLiteral("Fix login"), QStringLiteral("Done"),
                          QStringLiteral("https://linear.app/acme/issue/ENG-42")});
    const auto withoutToken = QCoro::waitFor(service->searchLinearIssues(QStringLiteral("ENG-42")));
    ASSERT_FALSE(withoutToken.has_value());
    EXPECT_EQ(withoutToken.error(), IntegrationError::notConnected(P::linear));
    EXPECT_TRUE(peers.server().requests().isEmpty()) << "no request without a token";

    // Stored directly and not through connect, so the service's set does not list Linear. The
    // search must go by the keychain, and the last recorded request is sure to be the search and
    // not a verification.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_oauth_good"), QStringLiteral("integration_linear")).has_value());
    const auto found = QCoro::waitFor(service->searchLinearIssues(QStringLiteral("ENG-42")));
    ASSERT_TRUE(found.has_value()) << found.error().errorDescription().toStdString();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().value("identifier").toString(), "ENG-42");
    const auto& request = peers.server().requests().back();
    // An OAuth token is used because it needs the Bearer prefix; a personal key is sent bare and
    // would not show that the search picks the right form.
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer lin_oauth_good"));
    EXPECT_EQ(QString::fromStdString(request.json()["query"].get<std::string>()), IntegrationWire::linearIssueSearchQuery());
    EXPECT_EQ(peers.linearSearches(), QStringList{"ENG-42"});

    // The override replaces the next reply on this path. Its body has a message of its own, but
    // for status 401 the fixed reconnect text must win over "expired".
    peers.overrideNext("/graphql", test::ScriptedReply::json({{"message", "expired"}}, 401));
    const auto expired = QCoro::waitFor(service->searchLinearIssues(QStringLiteral("ENG-42")));
    ASSERT_FALSE(expired.has_value());
    EXPECT_EQ(expired.error().errorDescription(), "Linear session expired \u2014 reconnect in Settings");
}

TEST_F(IntegrationServiceTest, AnIssueSearchKeepsTheIssuesItAskedForAndIsReadOffTheWindowsThread) {
    // A broken or hostile server answers the search for 10 issues with a million (3 MB, under the
    // size limit): the reply is read on the pool and only the 10 asked for are kept.
    QByteArray body = R"({"data":{"issueSearch":{"nodes":[{"identifier":"ENG-42"})";
    for (int i = 1; i < 1'000'000; ++i) body += ",{}";
    body += "]}}}";
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_good"), QStringLiteral("integration_linear")).has_value());
    peers.overrideNext("/graphql", test::ScriptedReply::raw(200, body));
    // Capturing has to start before the search, because the log line is the evidence for the
    // thread: it is written where the reply is cut, and it must not come from the main thread.
    test::MessageCapture log;
    const auto found = QCoro::waitFor(service->searchLinearIssues(QStringLiteral("ENG-42")));
    ASSERT_TRUE(found.has_value()) << found.error().errorDescription().toStdString();
    EXPECT_EQ(found->size(), static_cast<size_t>(IntegrationWire::kLinearIssueSearchLimit));
    EXPECT_EQ(found->front().value("identifier").toString(), "ENG-42");
    const QString cut = QStringLiteral("Linear answered an issue search with 1000000 issues; the first 10 were kept");
    EXPECT_TRUE(log.writtenOffMainThread(cut)) << log.lines().join('\n').toStdString();
}

// Blanks around a token are trimmed, but a control or format character inside it is refused and
// not repaired. The check must apply both when connecting and when a stored token is about to be
// used.
TEST_F(IntegrationServiceTest, ATokenWithAControlCharacterIsNeitherSentNorStored) {
    // The peers know the part before the break: sent as a header, each would connect.
    peers.addSlackToken("xoxb-abc", "quorix-bot", "Acme", "https://acme.slack.com/", QByteArray("channels:history"));
    peers.addNotionToken("ntn_abc", "Quorix sync");
    peers.addLinearToken("lin_api_abc", "Grace");
    const QString refusal = QStringLiteral(
        "The token contains a line break or another control character. Copy the token again and paste it on its own.");
    struct Case {
        const char* name;
        P platform;
        QString token;
    };
    // The tab and U+200B rows would turn into xoxb-abc and ntn_abc if the character were dropped.
    // The peers accept those tokens, so silent removal would show up as a successful connect, just
    // as cutting at the line break would.
    const Case cases[] = {
        {"Slack token with a header after a line break", P::slack, QStringLiteral("xoxb-abc\r\nX-Injected: yes")},
        {"Notion token with a bare line feed", P::notion, QStringLiteral("ntn_abc\nX-Injected: yes")},
        {"Linear key with a carriage return", P::linear, QStringLiteral("lin_api_abc\rX-Injected: yes")},
        {"a tab inside the token", P::slack, QStringLiteral("xoxb-a\tbc")},
        {"a Unicode line separator", P::linear, QStringLiteral("lin_api_abc\u2028X-Injected: yes")},
        {"a zero-width format character", P::notion, QStringLiteral("ntn_a\u200Bbc")},
    };
    for (const Case& c : cases) {
        const auto connected = connect(c.platform, c.token);
        ASSERT_FALSE(connected.has_value()) << c.name;
        EXPECT_EQ(connected.error(), IntegrationError::invalidToken(c.platform, refusal)) << c.name;
        EXPECT_FALSE(storedToken(c.platform).has_value()) << c.name;
    }
    EXPECT_TRUE(peers.server().requests().isEmpty());
    EXPECT_TRUE(service->connectedPlatforms().isEmpty());

    // A token stored that way by an older version is not sent either.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("lin_api_abc\r\nX-Injected: yes"), QStringLiteral("integration_linear"))
                    .has_value());
    const auto search = QCoro::waitFor(service->searchLinearIssues(QStringLiteral("ENG-42")));
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error(), IntegrationError::invalidToken(P::linear, refusal));
    EXPECT_TRUE(peers.server().requests().isEmpty());
}

// The service was built in SetUp with the peers' address, so this case relies on the setting being
// read when the token is verified and not once at construction.
TEST_F(IntegrationServiceTest, AnAddressThatIsNotHttpsIsNeverContacted) {
    AppSettings::setValue(SettingsKeys::integrationBaseURL("slack"), QStringLiteral("http://slack.example.com"));
    const auto result = verify(QStringLiteral("xoxb-good"), P::slack);
    ASSERT_FALSE(result.has_value());
    // The kind apiError, and not network, tells that the address was turned down before a
    // connection was tried. The token itself is one the peers accept.
    EXPECT_EQ(result.error().kind, IntegrationError::Kind::apiError);
    EXPECT_TRUE(peers.server().requests().isEmpty());
}

}  // namespace
}  // namespace quorix
