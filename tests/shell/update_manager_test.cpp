/*
 * Checks how a feed is parsed, which addresses may be read and how a check turns a server's reply
 * into an outcome. The fixture starts a loopback https server, stores its address in the settings
 * and installs a manual clock; the tests make their UpdateManager after that. Settings and clock
 * are shared by the whole process, so TearDown puts both back.
 */
#include "shell_test_support.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "platform/updates/update_feed.h"
#include "shell/update_manager.h"
#include "support/provider_server.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

using Kind = UpdateCheckOutcome::Kind;

// With `newest` empty the parse must fail; with `newest` set and `notes` empty the release is
// accepted without its link.
struct ParseCase {
    const char* name;
    QByteArray feed;
    std::optional<QString> newest;  // nothing: malformed
    std::optional<QString> notes;
};

TEST(UpdateFeed, ReadsTheNewestReleaseAndOnlyHttpsNotes) {
    // Version parts compare as numbers: 10 is above 9, so 1.10 wins where a text comparison would
    // pick 1.9. The script case needs the raw-string delimiter x, because its text contains a
    // closing bracket followed by a quote, which would end a plain raw string.
    const QList<ParseCase> cases{
        {"one", R"({"releases":[{"version":"1.2.0","releaseNotesURL":"https://quorix.example/1.2"}]})", "1.2.0",
         "https://quorix.example/1.2"},
        {"newest is not first, 1.10 beats 1.9",
         R"({"releases":[{"version":"1.9"},{"version":"1.10","releaseNotesURL":"https://q.example/n"},{"version":"1.2.3"}]})",
         "1.10", "https://q.example/n"},
        {"http notes are dropped", R"({"releases":[{"version":"2","releaseNotesURL":"http://q.example/n"}]})", "2",
         std::nullopt},
        {"script notes are dropped", R"x({"releases":[{"version":"2","releaseNotesURL":"javascript:alert(1)"}]})x", "2",
         std::nullopt},
        {"not JSON", "<rss/>", std::nullopt, std::nullopt},
        {"no releases", R"({"releases":[]})", std::nullopt, std::nullopt},
        {"not a list", R"({"releases":{"version":"1"}})", std::nullopt, std::nullopt},
        {"a version that is no number", R"({"releases":[{"version":"1.2-beta"}]})", std::nullopt, std::nullopt},
        {"a missing version", R"({"releases":[{"releaseNotesURL":"https://q.example"}]})", std::nullopt, std::nullopt},
    };
    for (const ParseCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto release = parseUpdateFeed(testCase.feed);
        // Fatal on a mismatch, since the lines below read the error or the value according to it.
        ASSERT_EQ(release.has_value(), testCase.newest.has_value());
        if (!release) {
            EXPECT_EQ(release.error().kind, UpdateCheckError::Kind::malformed);
            continue;
        }
        EXPECT_EQ(release->version, *testCase.newest);
        EXPECT_EQ(release->releaseNotes ? std::optional(release->releaseNotes->toString()) : std::nullopt, testCase.notes);
    }
    // Parts that are absent count as zero, so 1.0 equals 1.0.0. The first differing part decides:
    // 0.9.9 is below 1 because 0 < 1. A part that is no number gives no order at all.
    EXPECT_EQ(compareVersions("1.0", "1.0.0"), 0);
    EXPECT_EQ(compareVersions("1.0.1", "1.0"), 1);
    EXPECT_EQ(compareVersions("0.9.9", "1"), -1);
    EXPECT_EQ(compareVersions("1.x", "1"), std::nullopt);
}

TEST(UpdateFeed, OnlyHttpsOrLoopbackHttpAddressesAreRead) {
    EXPECT_TRUE(isAllowedFeedUrl(QUrl("https://updates.quorix.example/feed.json")));
    EXPECT_TRUE(isAllowedFeedUrl(QUrl("http://127.0.0.1:8080/feed.json")));
    EXPECT_TRUE(isAllowedFeedUrl(QUrl("http://[::1]/feed.json")));
    EXPECT_FALSE(isAllowedFeedUrl(QUrl("http://updates.quorix.example/feed.json")));
    // The host starts like the loopback address but is a name under example.com, so comparing only
    // the beginning would let it through.
    EXPECT_FALSE(isAllowedFeedUrl(QUrl("http://127.0.0.1.example.com/feed.json")));
    EXPECT_FALSE(isAllowedFeedUrl(QUrl("file:///etc/passwd")));
    // A loopback host does not help a scheme other than http or https.
    EXPECT_FALSE(isAllowedFeedUrl(QUrl("ftp://127.0.0.1/feed")));
}

// The check against a loopback https server serving the feed.
class UpdateCheck : public ::testing::Test {
protected:
    // The server starts first because its address goes into the settings. When it fails to start,
    // the fatal assertion keeps the test body from running, while TearDown still does.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.errorText().toStdString();
        AppSettings::setValue(SettingsKeys::updateFeedURL, server.baseUrl().toString() + "/feed.json");
        AppSettings::remove(SettingsKeys::updateLastCheckTime);
        clock = std::make_shared<ManualClock>(QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC));
        Clock::setShared(clock);
    }
    void TearDown() override {
        AppSettings::remove(SettingsKeys::updateFeedURL);
        AppSettings::remove(SettingsKeys::updateLastCheckTime);
        Clock::setShared(nullptr);
    }

    // Runs one check to its end. waitFor turns the event loop meanwhile, so the network reply can
    // be handled on this thread.
    UpdateCheckOutcome check(UpdateManager& manager) {
        auto checking = manager.check();
        return QCoro::waitFor(checking);
    }
    // `version` plays the running build that the feed is compared with. The server's CA
    // certificates are handed over so that the https connection to it can be verified.
    std::unique_ptr<UpdateManager> manager(const QString& version = "1.2.0") {
        auto made = std::make_unique<UpdateManager>(version);
        made->setAdditionalCaCertificates(server.caCertificates());
        return made;
    }

    ProviderTestServer server;
    // The same object as the shared clock, so advancing it moves the time the manager sees.
    std::shared_ptr<ManualClock> clock;
};

struct FeedCase {
    const char* name;
    ScriptedReply reply;
    Kind kind;
    QString newest;
    QString message;  // failed: how the message starts
};

TEST_F(UpdateCheck, ComparesTheFeedWithThisVersionAndRefusesWhatItMustNotRead) {
    // The feed carries a notes link whatever its version, which lets the loop show that the link
    // is passed on only for a newer release.
    const auto feed = [](const char* version) {
        return ScriptedReply::raw(
            200, QByteArray(R"({"releases":[{"version":")") + version +
                     R"(","releaseNotesURL":"https://quorix.example/notes"}]})");
    };
    ScriptedReply redirect = ScriptedReply::raw(302, "");
    redirect.headers.append(std::pair<QByteArray, QByteArray>("Location", "https://127.0.0.1:1/elsewhere.json"));
    // "equal" offers 1.2 to a 1.2.0 build, the same version once the absent part counts as zero.
    // "oversized" is one byte above the limit, the smallest body that must be refused.
    const QList<FeedCase> cases{
        {"newer", feed("1.3.0"), Kind::updateAvailable, "1.3.0", {}},
        {"equal", feed("1.2"), Kind::upToDate, "1.2", {}},
        {"older", feed("1.1.9"), Kind::upToDate, "1.1.9", {}},
        {"malformed", ScriptedReply::raw(200, "{\"releases\": [ {\"version\": "), Kind::failed, {},
         "The update feed could not be read: "},
        {"oversized", ScriptedReply::raw(200, QByteArray(kMaxUpdateFeedBytes + 1, ' ')), Kind::failed, {},
         "The update feed is larger than 1 MB."},
        {"redirect", redirect, Kind::failed, {},
         "The update feed redirected to another address; Quorix does not follow redirects."},
        {"missing", ScriptedReply::raw(404, "{}"), Kind::failed, {}, "The update feed answered with HTTP status 404."},
    };
    for (const FeedCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto updates = manager();
        server.enqueue(testCase.reply);
        // The server keeps its requests from case to case, so each case counts from here.
        const qsizetype before = server.requests().size();
        const UpdateCheckOutcome outcome = check(*updates);
        EXPECT_EQ(outcome.kind, testCase.kind) << outcome.errorMessage.toStdString();
        EXPECT_EQ(server.requests().size(), before + 1) << "one GET, nothing followed";
        EXPECT_EQ(server.requests().last().method, "GET");
        EXPECT_EQ(outcome.currentVersion, "1.2.0");
        if (testCase.kind == Kind::failed) {
            EXPECT_TRUE(outcome.errorMessage.startsWith(testCase.message)) << outcome.errorMessage.toStdString();
            continue;
        }
        EXPECT_EQ(outcome.newestVersion, testCase.newest);
        EXPECT_EQ(outcome.releaseNotes.has_value(), testCase.kind == Kind::updateAvailable);
        EXPECT_EQ(updates->lastCheckTime(), clock->now());
    }
}

TEST_F(UpdateCheck, WithoutAnAllowedFeedNothingIsFetched) {
    // No feed at all is no failure: the build has nothing to check against.
    const QList<std::tuple<std::optional<QString>, Kind, QString>> cases{
        {std::nullopt, Kind::noFeed, ""},
        {"  ", Kind::noFeed, ""},
        {"http://updates.quorix.example/feed.json", Kind::failed,
         "The update feed must be an https address: http://updates.quorix.example/feed.json"},
    };
    for (const auto& [feed, kind, message] : cases) {
        SCOPED_TRACE(feed.value_or("absent").toStdString());
        // Clears the address stored by SetUp or by the case before; without this the absent case
        // would still find one. A blank address must count as none.
        AppSettings::remove(SettingsKeys::updateFeedURL);
        if (feed) AppSettings::setValue(SettingsKeys::updateFeedURL, *feed);
        auto updates = manager();
        const UpdateCheckOutcome outcome = check(*updates);
        EXPECT_EQ(outcome.kind, kind);
        EXPECT_EQ(outcome.errorMessage, message);
        if (kind == Kind::noFeed) {
            EXPECT_EQ(updateOutcomeText(outcome).title, QStringLiteral("No Update Feed")) << "said as an error";
        }
        EXPECT_EQ(updates->lastCheckTime(), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// updateAvailable() tells here whether a check can be made, not whether a newer version exists:
// the feed below offers the very version that is running and it still turns true.
TEST_F(UpdateCheck, CanCheckReadsFalseForTenSecondsUnlessACheckEndsSooner) {
    {
        auto updates = manager();
        QSignalSpy changed(updates.get(), &UpdateManager::updateAvailableChanged);
        // 9.9 s is too early and 9.9 + 0.1 = 10 s is enough. tick() is called by hand, so nothing
        // waits for real time, and the third tick changes nothing and adds no signal.
        clock->advance(9.9);
        updates->tick();
        EXPECT_FALSE(updates->updateAvailable());
        clock->advance(0.1);
        updates->tick();
        EXPECT_TRUE(updates->updateAvailable());
        updates->tick();
        EXPECT_EQ(changed.count(), 1);
    }
    auto updates = manager();
    server.enqueue(ScriptedReply::raw(200, R"({"releases":[{"version":"1.2.0"}]})"));
    // Only 3 s after this manager was made, so the ten-second rule cannot be what turns the value
    // true.
    clock->advance(3);
    check(*updates);
    EXPECT_TRUE(updates->updateAvailable()) << "a new last-check time refreshes it before the 10 s";
}

}  // namespace
}  // namespace quorix::test
