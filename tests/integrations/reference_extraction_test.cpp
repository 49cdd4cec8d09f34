// Finding work-tool references in meeting text.
#include "integrations/reference_extraction.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorix {
namespace {

using P = IntegrationPlatform;

// An address fills all three text fields with itself, where a channel and a key leave the last one
// empty.
ExtractedReference address(P platform, const QString& url) {
    return {platform, url, url, url};
}
// The identifier is the bare name and the next field keeps the hash: "dev" gives "dev" and "#dev".
ExtractedReference channel(const QString& name) {
    return {P::slack, name, QStringLiteral("#") + name, std::nullopt};
}
ExtractedReference key(P platform, const QString& text) {
    return {platform, text, text, std::nullopt};
}

// Used for failure messages only. It prints platform and identifier, so two lists that differ just
// in the other fields look the same here although the comparison fails.
std::string describe(const std::vector<ExtractedReference>& references) {
    std::string out;
    for (const auto& r : references) {
        out += rawValue(r.platform).toStdString() + ":" + r.identifier.toStdString() + " ";
    }
    return out;
}

TEST(ReferenceExtraction, FindsAddressesChannelsAndIssueKeys) {
    struct Case {
        const char* name;
        QString text;
        std::vector<ExtractedReference> expected;
    };
    const QString slackMessage = QStringLiteral("https://acme.slack.com/archives/C01/p123");
    // Holds one key between slashes. The lower-case "fix-login" is not a key, so exactly two
    // references are expected from it.
    const QString linearIssue = QStringLiteral("https://linear.app/acme/issue/ENG-42/fix-login");
    // The number of letters alone decides between a Linear and a Jira key, which is why COVID-19,
    // with five, has to be excluded by name. An address is searched for keys as well, but a hash
    // inside one never starts a channel. Hex words of 3, 6 or 8 digits are taken for colours, so
    // #fff and #deadbeef give nothing while #cafe and #abcde are channels.
    const std::vector<Case> cases = {
        {"a sentence's full stop is not part of the address", QStringLiteral("See ") + slackMessage + ".",
         {address(P::slack, slackMessage)}},
        {"a closing parenthesis is not part of the address", QStringLiteral("(") + slackMessage + ")",
         {address(P::slack, slackMessage)}},
        {"several trailing marks go", slackMessage + QStringLiteral("?!\"'"), {address(P::slack, slackMessage)}},
        {"a Linear issue address gives the address and the key inside it", linearIssue,
         {address(P::linear, linearIssue), key(P::linear, QStringLiteral("ENG-42"))}},
        {"Slack file host", QStringLiteral("https://files.slack-files.com/x.png"),
         {address(P::slack, QStringLiteral("https://files.slack-files.com/x.png"))}},
        {"Notion page", QStringLiteral("https://www.notion.so/acme/Plan-1a2b"),
         {address(P::notion, QStringLiteral("https://www.notion.so/acme/Plan-1a2b"))}},
        {"Notion public page", QStringLiteral("http://acme.notion.site/Plan"),
         {address(P::notion, QStringLiteral("http://acme.notion.site/Plan"))}},
        {"Atlassian browse is Jira, and its key too", QStringLiteral("https://acme.atlassian.net/browse/PLAT-7"),
         {address(P::jira, QStringLiteral("https://acme.atlassian.net/browse/PLAT-7")), key(P::jira, QStringLiteral("PLAT-7"))}},
        {"Atlassian wiki is Confluence", QStringLiteral("https://acme.atlassian.net/wiki/spaces/ENG"),
         {address(P::confluence, QStringLiteral("https://acme.atlassian.net/wiki/spaces/ENG"))}},
        {"Atlassian without browse or wiki is nothing", QStringLiteral("https://acme.atlassian.net/jira/boards"), {}},
        {"a foreign address that mentions a tool's domain is that tool's",
         QStringLiteral("https://example.com/?ref=slack.com"), {address(P::slack, QStringLiteral("https://example.com/?ref=slack.com"))}},
        {"domains are case-sensitive", QStringLiteral("https://acme.SLACK.COM/archives"), {}},
        {"another site gives nothing and hides its hash", QStringLiteral("https://example.com/?tag=#launch"), {}},
        {"channel", QStringLiteral("post in #general please"), {channel(QStringLiteral("general"))}},
        {"channel with hyphen and underscore", QStringLiteral("#ops-team_2"), {channel(QStringLiteral("ops-team_2"))}},
        {"upper-case channel is none", QStringLiteral("#General"), {}},
        {"hash after a word character", QStringLiteral("a#b"), {}},
        {"hash after a slash", QStringLiteral("x/#b"), {}},
        {"hash before an underscore", QStringLiteral("#_x"), {}},
        {"numbers and colour codes are no channels",
         QStringLiteral("#123 #fff #a1b2c3 #deadbeef"), {}},
        {"four or five hex letters are channels", QStringLiteral("#cafe #abcde"),
         {channel(QStringLiteral("cafe")), channel(QStringLiteral("abcde"))}},
        {"a channel name stops at 80 characters", QStringLiteral("#") + QString(100, QLatin1Char('a')),
         {channel(QString(80, QLatin1Char('a')))}},
        {"Linear keys have 2 or 3 letters", QStringLiteral("ENG-42 and QA-7"),
         {key(P::linear, QStringLiteral("ENG-42")), key(P::linear, QStringLiteral("QA-7"))}},
        {"Jira keys have 4 to 10 letters", QStringLiteral("PLAT-7, ABCDEFGHIJ-1"),
         {key(P::jira, QStringLiteral("PLAT-7")), key(P::jira, QStringLiteral("ABCDEFGHIJ-1"))}},
        {"well-known names are no issue keys",
         QStringLiteral("UTF-8 SHA-256 ISO-9001 RFC-2119 GPT-4 MP-3 COVID-19"), {}},
        {"malformed keys", QStringLiteral("eng-42 A-1 ENG-1234567 xENG-42 ENG-42b ABCDEFGHIJK-1"), {}},
        {"groups come in order: addresses, channels, keys",
         QStringLiteral("ENG-1 in #dev, see https://linear.app/a"),
         {address(P::linear, QStringLiteral("https://linear.app/a")), channel(QStringLiteral("dev")),
          key(P::linear, QStringLiteral("ENG-1"))}},
        {"the same address twice gives two", slackMessage + QStringLiteral(" ") + slackMessage,
         {address(P::slack, slackMessage), address(P::slack, slackMessage)}},
        {"plain text gives nothing", QStringLiteral("nothing to see here"), {}},
        {"empty text", QString(), {}},
    };
    for (const Case& c : cases) {
        const auto found = extractReferences(c.text);
        // Whole lists are compared, so the order and the repeats count too. This function keeps
        // repeats; dropping them is left to distinctReferences().
        EXPECT_EQ(found, c.expected) << c.name << ": got " << describe(found);
    }
}

TEST(ReferenceExtraction, DistinctReferencesKeepTheFirstOfEachPlatformAndIdentifier) {
    const QString address = QStringLiteral("https://acme.slack.com/archives/C01");
    // The address occurs in three of the four texts and ENG-42 in two. Platform and identifier
    // together make a reference the same, and the first one found keeps its place, which leaves
    // the address, the key and the channel in that order.
    const auto found = distinctReferences({address + QStringLiteral(" ENG-42"), QStringLiteral("again ") + address,
                                           QStringLiteral("ENG-42 #dev"), address});
    EXPECT_EQ(found, (std::vector<ExtractedReference>{{P::slack, address, address, address},
                                                      {P::linear, QStringLiteral("ENG-42"), QStringLiteral("ENG-42"), std::nullopt},
                                                      {P::slack, QStringLiteral("dev"), QStringLiteral("#dev"), std::nullopt}}));
}

TEST(ReferenceExtraction, ThreadsSearchingAtOnceFindWhatOneThreadFinds) {
    QStringList texts;
    for (int i = 0; i < 300; ++i) {
        // Each text adds an address, an ENG key and a PLAT key that no other text has. The
        // channels repeat every seven texts, and the comma and the full stop must not end up in a
        // reference.
        texts << QStringLiteral("Item %1: see https://linear.app/acme/issue/ENG-%1, #ops-%2 and PLAT-%1.").arg(i).arg(i % 7);
    }
    const std::vector<ExtractedReference> alone = distinctReferences(texts);
    // 3 x 300 references and 7 channels make 907. Without this check the comparison at the end
    // would also hold if each search found nothing.
    ASSERT_EQ(alone.size(), 907u);
    // All six slots exist before the first thread starts and the vector does not grow afterwards,
    // so the reference each thread holds stays valid and no two threads write to the same slot.
    std::vector<std::vector<ExtractedReference>> found(6);
    std::vector<std::thread> threads;
    for (auto& result : found) threads.emplace_back([&texts, &result] { result = distinctReferences(texts); });
    // Every thread is joined before a result is read, as the slots have no lock. The joins also
    // have to come before the vector of threads is destroyed, since destroying a joinable
    // std::thread ends the program.
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : found) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace quorix
