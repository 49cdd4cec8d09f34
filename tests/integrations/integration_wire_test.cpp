// The tools' replies as the token checks and the issue search read them, and the error texts.
#include "integrations/integration_wire.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using IntegrationWire::checkHTTPResponse;
using IntegrationWire::parseGrantedScopes;
using IntegrationWire::readLinearIssueSearch;
using IntegrationWire::readLinearVerification;
using IntegrationWire::readNotionVerification;
using IntegrationWire::readSlackVerification;
using Result = std::expected<IntegrationVerifyResult, IntegrationError>;

// Puts the headers last so that most cases can leave them out; the struct itself takes them
// between the status and the body.
IntegrationReply reply(int status, QByteArray body, QList<std::pair<QByteArray, QByteArray>> headers = {}) {
    return IntegrationReply{status, std::move(headers), std::move(body)};
}

// The result for a tool that reports a name and nothing else. Equality compares the other members
// too, so the empty ones are also checked.
IntegrationVerifyResult named(const QString& name) {
    return IntegrationVerifyResult{name, std::nullopt, std::nullopt, {}, {}};
}

// Each token is tried against all three checks, so a prefix accepted by the wrong tool fails as
// well as one that is not recognised.
TEST(TokenForms, AcceptThePublishedPrefixesOnly) {
    struct Case {
        const char* token;
        bool slack, notion, linear;
    };
    // The match is at the start and respects case: XOXB-1 and Lin_api_abc are refused, and
    // xoxe.xoxp-1-abc is refused although it contains xoxp-. No row is accepted by more than one
    // tool.
    const Case cases[] = {
        {"xoxb-1-2-abc", true, false, false},     {"xoxp-1-2-abc", true, false, false},
        {"xapp-1-A-abc", false, false, false},    {"xoxe.xoxp-1-abc", false, false, false},
        {"XOXB-1", false, false, false},          {"secret_abc", false, true, false},
        {"ntn_abc", false, true, false},          {"lin_api_abc", false, false, true},
        {"lin_oauth_abc", false, false, true},    {"Lin_api_abc", false, false, false},
    };
    for (const Case& c : cases) {
        const QString token = QString::fromLatin1(c.token);
        EXPECT_EQ(IntegrationWire::hasSlackTokenForm(token), c.slack) << c.token;
        EXPECT_EQ(IntegrationWire::hasNotionTokenForm(token), c.notion) << c.token;
        EXPECT_EQ(IntegrationWire::hasLinearTokenForm(token), c.linear) << c.token;
    }
    for (const QString& message : {IntegrationWire::slackTokenFormMessage(), IntegrationWire::notionTokenFormMessage(),
                                   IntegrationWire::linearTokenFormMessage()}) {
        EXPECT_TRUE(message.startsWith(QStringLiteral("This doesn't look like"))) << message.toStdString();
        // The log class is derived from the message text: the error is built for Slack with each
        // of the three messages, and the result is the same. Rewording a message without regard to
        // this would change what is logged.
        EXPECT_EQ(logDescription(IntegrationError::invalidToken(IntegrationPlatform::slack, message)), "token format invalid");
    }
}

// The prefix of the token alone decides the form of the header value. Both kinds pass
// hasLinearTokenForm, so that check cannot tell them apart.
TEST(TokenForms, LinearOAuthTokensGoAsBearerAndPersonalKeysBare) {
    EXPECT_EQ(IntegrationWire::linearAuthorization(QStringLiteral("lin_oauth_abc")), QByteArray("Bearer lin_oauth_abc"));
    EXPECT_EQ(IntegrationWire::linearAuthorization(QStringLiteral("lin_api_abc")), QByteArray("lin_api_abc"));
}

// Slack's answer is judged by its JSON body: a 401 with a readable body becomes the tool's own
// refusal, while a 500 with a page fails for its format and not for its status.
TEST(SlackVerification, ReadsTheReplyWhateverItsStatus) {
    struct Case {
        const char* name;
        IntegrationReply reply;
        Result expected;
    };
    const QByteArray ok = R"({"ok":true,"user":"ada","team":"Acme","url":"https://acme.slack.com/"})";
    // The first row splits the header at commas, trims each piece and drops the empty one, so
    // "users:read, channels:history,,\tchat:write " gives three scopes. Without the header nothing
    // is granted and channels:history is reported missing, but the token still counts as accepted.
    // Fields of the wrong type are treated as absent: the team 7 becomes no team, and "ok" as the
    // text "true" is not a yes.
    const std::vector<Case> cases = {
        {"accepted with scopes, blanks and an empty piece",
         reply(200, ok, {{"X-OAuth-Scopes", "users:read, channels:history,,\tchat:write "}}),
         IntegrationVerifyResult{"ada", QStringLiteral("Acme"), QStringLiteral("https://acme.slack.com/"),
                                 {"channels:history", "chat:write", "users:read"}, {}}},
        {"accepted without the scopes header lacks the required scope", reply(200, ok),
         IntegrationVerifyResult{"ada", QStringLiteral("Acme"), QStringLiteral("https://acme.slack.com/"), {},
                                 {"channels:history"}}},
        {"no user, team or url", reply(200, R"({"ok":true,"team":7})"),
         IntegrationVerifyResult{"Slack user", std::nullopt, std::nullopt, {}, {"channels:history"}}},
        {"refused with status 401", reply(401, R"({"ok":false,"error":"invalid_auth"})"),
         std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::slack, "Slack rejected this token: `invalid_auth`"))},
        {"ok that is not a boolean", reply(200, R"({"ok":"true"})"),
         std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::slack, "Slack rejected this token: `unknown_error`"))},
        {"status 500 with a page", reply(500, "<html>down</html>"),
         std::unexpected(IntegrationError::parseError("Slack returned a non-JSON response"))},
        {"a JSON list", reply(200, "[1]"), std::unexpected(IntegrationError::parseError("Slack returned a non-JSON response"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readSlackVerification(c.reply), c.expected) << c.name;
    }
    // A reply without a status did not come over HTTP, so its headers are ignored even though the
    // scopes header is there.
    EXPECT_TRUE(parseGrantedScopes(IntegrationReply{std::nullopt, {{"X-OAuth-Scopes", "a"}}, {}}).isEmpty())
        << "a reply that is not HTTP has no scopes";
}

// The two readers have the same signature, so one table can hold the function to call beside its
// reply.
TEST(NotionAndLinearVerification, ReadTheirReplies) {
    struct Case {
        const char* name;
        Result (*read)(const IntegrationReply&);
        IntegrationReply reply;
        Result expected;
    };
    // Notion refuses through an object member equal to "error"; an empty object passes and gets
    // the fallback name. Linear refuses through a list of errors that has an entry: an empty list
    // falls through to the missing viewer, and an errors member that is not a list is ignored, so
    // the viewer named G is still read. Linear has no fallback name, so a viewer without one is an
    // error.
    const std::vector<Case> cases = {
        {"Notion bot", readNotionVerification, reply(200, R"({"object":"user","name":"Quorix sync"})"), named("Quorix sync")},
        {"Notion without object or name", readNotionVerification, reply(200, "{}"), named("Notion integration")},
        {"Notion refusal", readNotionVerification, reply(401, R"({"object":"error","message":"API token is invalid."})"),
         std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::notion, "Notion rejected this token: API token is invalid."))},
        {"Notion refusal without message", readNotionVerification, reply(401, R"({"object":"error"})"),
         std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::notion, "Notion rejected this token: unknown error"))},
        {"Notion page", readNotionVerification, reply(502, "Bad gateway"),
         std::unexpected(IntegrationError::parseError("Notion returned a non-JSON response"))},
        {"Linear viewer", readLinearVerification, reply(200, R"({"data":{"viewer":{"id":"1","name":"Grace"}}})"), named("Grace")},
        {"Linear errors", readLinearVerification, reply(400, R"({"errors":[{"message":"Authentication required"}]})"),
         std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::linear, "Linear rejected this token: Authentication required"))},
        {"Linear empty errors and no data", readLinearVerification, reply(200, R"({"errors":[]})"),
         std::unexpected(IntegrationError::parseError("Linear viewer response was missing expected fields"))},
        {"Linear errors not a list", readLinearVerification, reply(200, R"({"errors":"x","data":{"viewer":{"name":"G"}}})"), named("G")},
        {"Linear viewer without name", readLinearVerification, reply(200, R"({"data":{"viewer":{"id":"1"}}})"),
         std::unexpected(IntegrationError::parseError("Linear viewer response was missing expected fields"))},
        {"Linear page", readLinearVerification, reply(200, "<html/>"),
         std::unexpected(IntegrationError::parseError("Linear returned a non-JSON response"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(c.reply), c.expected) << c.name;
    }
}

// A search reply of `count` issues ENG-1, ENG-2 …, then `tail` as the last node when given.
IntegrationReply issuesReply(int count, const QByteArray& tail = {}) {
    // Builds the text by hand, which makes replies of a million nodes cheap. A count of 2 gives
    // {"identifier":"ENG-1"},{"identifier":"ENG-2"} between the brackets.
    QByteArray body = R"({"data":{"issueSearch":{"nodes":[)";
    for (int i = 1; i <= count; ++i) body += (i > 1 ? "," : "") + QByteArray(R"({"identifier":"ENG-)") + QByteArray::number(i) + "\"}";
    // The comma is put in front of the tail without a condition, so a tail needs a count of at
    // least 1; with 0 the list would start with a comma and not be valid JSON.
    if (!tail.isEmpty()) body += "," + tail;
    return reply(200, body + "]}}}");
}

// The status is looked at first and the nodes are read only when it passes. That is why the
// failing rows can have an empty body or a page and still give a precise error.
TEST(LinearIssueSearch, ChecksTheStatusThenReadsTheNodes) {
    using Records = std::expected<std::vector<LinearIssueRecord>, IntegrationError>;
    struct Case {
        const char* name;
        IntegrationReply reply;
        std::optional<IntegrationError> error;  // none: success
        // Read for successful cases only; rows that expect an error leave it at 0.
        size_t count = 0;
    };
    // The limit is applied to what is kept, not to what is checked: 20 good nodes followed by the
    // number 1 fail the whole reply, although that node lies past the ten kept. For other failing
    // statuses the text comes from the error member, then from message, then from the status
    // number, so 429 gives "ratelimited" and a page with 404 gives "HTTP 404". Both 401 and 403
    // ask for a reconnect.
    const std::vector<Case> cases = {
        {"two nodes", reply(200, R"({"data":{"issueSearch":{"nodes":[{"identifier":"ENG-1"},{"identifier":"ENG-2"}]}}})"),
         std::nullopt, 2},
        {"no nodes", reply(200, R"({"data":{"issueSearch":{"nodes":[]}}})"), std::nullopt, 0},
        {"as many as the search asks for", issuesReply(IntegrationWire::kLinearIssueSearchLimit), std::nullopt, 10},
        {"one more than asked for", issuesReply(IntegrationWire::kLinearIssueSearchLimit + 1), std::nullopt, 10},
        {"a million", issuesReply(1'000'000), std::nullopt, 10},
        {"a node that is not an object after those kept", issuesReply(20, "1"),
         IntegrationError::parseError("Could not parse Linear response")},
        {"a node that is not an object", reply(200, R"({"data":{"issueSearch":{"nodes":[1]}}})"),
         IntegrationError::parseError("Could not parse Linear response")},
        {"GraphQL errors without data", reply(200, R"({"errors":[{"message":"x"}]})"),
         IntegrationError::parseError("Could not parse Linear response")},
        {"expired session", reply(401, "{}"),
         IntegrationError::invalidToken(IntegrationPlatform::linear, "Linear session expired \u2014 reconnect in Settings")},
        {"forbidden", reply(403, ""),
         IntegrationError::invalidToken(IntegrationPlatform::linear, "Linear session expired \u2014 reconnect in Settings")},
        {"server error with a message", reply(500, R"({"message":"Internal failure"})"),
         IntegrationError::apiError("linear: Internal failure")},
        {"rate limit with an error member first", reply(429, R"({"error":"ratelimited","message":"slow down"})"),
         IntegrationError::apiError("linear: ratelimited")},
        {"not found with a page", reply(404, "<html>nope</html>"), IntegrationError::apiError("linear: HTTP 404")},
        {"not an HTTP reply", IntegrationReply{std::nullopt, {}, {}}, IntegrationError::apiError("linear: missing HTTP response")},
    };
    for (const Case& c : cases) {
        const Records records = readLinearIssueSearch(c.reply);
        // The presence of an expected error selects the branch. Each ASSERT guards the access
        // after it, since error() and the element access need the matching state.
        if (c.error) {
            ASSERT_FALSE(records.has_value()) << c.name;
            EXPECT_EQ(records.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(records.has_value()) << c.name;
            ASSERT_EQ(records->size(), c.count) << c.name;
            // Applies to the rows cut at the limit, whose nodes are numbered from 1. Index 0 must
            // be ENG-1 and index 9 ENG-10, which proves that the first ten are kept and in their
            // order.
            for (size_t i = 0; i < c.count && c.count > 2; ++i) {
                EXPECT_EQ((*records)[i].value("identifier").toString(), QStringLiteral("ENG-%1").arg(i + 1)) << c.name;
            }
        }
    }
    // The query is written out in full, so its "first: 10" is pinned here, as are the counts of 10
    // in the table above. Changing kLinearIssueSearchLimit means changing these as well.
    EXPECT_EQ(IntegrationWire::linearIssueSearchQuery(),
              QStringLiteral("query($q: String!) { issueSearch(query: $q, first: 10) { nodes { id identifier title url "
                             "state { name } assignee { name } } } }"));
    const Records broken = readLinearIssueSearch(reply(200, "{not json"));
    ASSERT_FALSE(broken.has_value());
    // Text that is not JSON gives invalidJSON, while valid JSON of the wrong shape gives
    // parseError as in the table. Callers can tell the two apart by the kind.
    EXPECT_EQ(broken.error().kind, IntegrationError::Kind::invalidJSON) << "the JSON reader's own error";
    // A success status passes with an empty body: the status check does not need JSON unless it
    // has an error to describe.
    EXPECT_TRUE(checkHTTPResponse(reply(204, ""), IntegrationPlatform::linear).has_value());
}

// Each error has two texts: the description for the user, which may carry the tool's own words,
// and a short class for the log, which leaves those words out.
TEST(IntegrationErrors, DescribeThemselvesAndLogOnlyAClass) {
    struct Case {
        IntegrationError error;
        const char* description;
        const char* logClass;
    };
    // notConnected builds its text from the tool's display name, and parseError puts a prefix
    // before its message. The two apiError rows have the same kind but different log classes, so a
    // failed save is recognised by its wording. The network class keeps the error number and drops
    // the text.
    const Case cases[] = {
        {IntegrationError::notConnected(IntegrationPlatform::linear), "Linear is not connected. Add your API token in Settings.",
         "platform not connected"},
        {IntegrationError::notConnected(IntegrationPlatform::confluence),
         "Confluence is not connected. Add your API token in Settings.", "platform not connected"},
        {IntegrationError::parseError("Slack returned a non-JSON response"),
         "Failed to parse response: Slack returned a non-JSON response", "invalid platform response"},
        {IntegrationError::apiError("Token verified, but failed to save it to the keyring: Keyring save failed with status 5"),
         "Token verified, but failed to save it to the keyring: Keyring save failed with status 5", "verified token could not be saved"},
        {IntegrationError::apiError("linear: HTTP 500"), "linear: HTTP 500", "platform API error"},
        {IntegrationError::invalidToken(IntegrationPlatform::slack, "Slack rejected this token: `invalid_auth`"),
         "Slack rejected this token: `invalid_auth`", "token rejected"},
        {IntegrationError::network(1, "Connection refused"), "Connection refused", "network error (1)"},
        {IntegrationError::invalidJSON("illegal value"), "illegal value", "credential save or verification error"},
    };
    for (const Case& c : cases) {
        // The table holds plain char pointers, so both sides are compared as QString after
        // decoding from UTF-8.
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(logDescription(c.error), QString::fromUtf8(c.logClass)) << c.description;
    }
}

// An address is refused by returning no value, so a caller has nothing to send a token to.
TEST(IntegrationEndpoints, AcceptHttpsAndLoopbackOnly) {
    struct Case {
        const char* base;
        bool accepted;
    };
    const Case cases[] = {
        {"https://api.linear.app", true}, {"http://127.0.0.1:8443", true}, {"http://localhost:1", true},
        {"http://api.linear.app", false}, {"ftp://api.linear.app", false}, {"https://user@api.linear.app", false},
    };
    for (const Case& c : cases) {
        IntegrationEndpoints endpoints;
        endpoints.linear = QUrl(QString::fromLatin1(c.base));
        const auto address = endpoints.address(IntegrationPlatform::linear, QStringLiteral("/graphql"));
        EXPECT_EQ(address.has_value(), c.accepted) << c.base;
        // Refused rows hold no address to look at. For accepted ones the path must be exactly the
        // one asked for, joined to a base that has none.
        if (address) {
            EXPECT_EQ(address->path(), QStringLiteral("/graphql"));
        }
    }
    // Jira has no endpoint even with the default settings, so asking for its address fails
    // whatever the path.
    EXPECT_FALSE(IntegrationEndpoints().address(IntegrationPlatform::jira, QStringLiteral("/x")).has_value());
}

}  // namespace
}  // namespace quorix
