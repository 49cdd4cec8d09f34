/*
 * Drives CrashClient from endpoint check to delivery against a loopback HTTP server, with a
 * temporary folder as its on-disk queue. A test builds options, starts the client, captures errors
 * and then reads the JSON bodies the server received or the event files left in the folder. The
 * folder is what carries state between runs: an event refused by the server, or a marker written
 * by a dying process, is picked up by a later start. Sending needs a running event loop, so tests
 * wait through the server or a signal spy before they look at results.
 */
#include "platform/crash/crash_client.h"

#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>

#include <memory>
#include <vector>

namespace quorix {
namespace {

using Json = nlohmann::json;

// Plain HTTP passes only when the whole host is a loopback name or address. The host
// 127.0.0.1.example.com merely begins like one and is refused, while LOCALHOST shows that case
// does not matter. HTTPS may go to another machine but still needs a host.
TEST(CrashEndpoint, OnlyHttpsOrLoopbackHttpIsAccepted) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://reports.example.com/api/1/events", true},
        {"https://127.0.0.1:8443/e", true},
        {"http://127.0.0.1:9000/e", true},
        {"http://[::1]:9000/e", true},
        {"http://localhost:9000/e", true},
        {"http://LOCALHOST/e", true},
        {"http://reports.example.com/e", false},
        {"http://10.0.0.5/e", false},
        {"http://127.0.0.1.example.com/e", false},
        {"ftp://127.0.0.1/e", false},
        {"file:///tmp/e", false},
        {"https:///no-host", false},
        {"", false},
    };
    for (const auto& [text, acceptable] : cases) {
        EXPECT_EQ(CrashClient::isAcceptableEndpoint(QUrl(QString::fromLatin1(text))), acceptable) << text;
    }
}

// Members are destroyed in reverse order, so the client goes before the server it talks to and the
// folder it queues in.
class CrashClientDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        server_ = std::make_unique<test::LoopbackHttpServer>();
        client_ = std::make_unique<CrashClient>();
    }

    // A complete set that start accepts; tests change one field of the copy so that a failure
    // points to that field.
    CrashClientOptions options() const {
        CrashClientOptions result;
        result.endpoint = server_->url("/events");
        result.release = "com.quorix.app@1.2.3+4";
        result.environment = "release";
        result.storageDirectory = dir_.path();
        // A fixed clock makes timestamps comparable as exact strings, down to the 600
        // milliseconds.
        result.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 600), Qt::UTC); };
        return result;
    }

    QStringList queued() const { return QDir(dir_.path()).entryList({"event-*.json"}, QDir::Files, QDir::Name); }

    // The index follows the order of arrival, which need not be the order of capture. Wait for
    // index + 1 requests before calling this.
    Json request(qsizetype index) const { return Json::parse(server_->requests().at(index).body.toStdString()); }

    QTemporaryDir dir_;
    std::unique_ptr<test::LoopbackHttpServer> server_;
    std::unique_ptr<CrashClient> client_;
};

// Each start has just one bad option: the first keeps the valid folder, the second the loopback
// endpoint. A refused start must also leave the client not started.
TEST_F(CrashClientDelivery, RefusesAnUnsafeEndpointOrAMissingFolder) {
    CrashClientOptions plainHttp = options();
    plainHttp.endpoint = QUrl("http://reports.example.com/e");
    EXPECT_FALSE(client_->start(plainHttp).has_value());
    CrashClientOptions noFolder = options();
    noFolder.storageDirectory = QDir(dir_.path()).filePath("missing");
    EXPECT_FALSE(client_->start(noFolder).has_value());
    EXPECT_FALSE(client_->isStarted());
}

// Scope changes made before start survive it, but breadcrumbs and errors do not. Code 1 is dropped
// rather than held back, so the first request carries code 2 with the early tag and an empty
// trail.
TEST_F(CrashClientDelivery, NothingIsRecordedBeforeStartButTheScopeIsKept) {
    client_->configureScope([](CrashScope& scope) { scope.setTag("llm_provider", "none"); });
    client_->addBreadcrumb(BreadcrumbLevel::info, "early");
    client_->captureError({"D", 1, "lost"});
    EXPECT_TRUE(queued().isEmpty());

    ASSERT_TRUE(client_->start(options()).has_value());
    client_->captureError({"D", 2, "kept"});
    ASSERT_TRUE(server_->waitForRequests(1));
    const Json event = request(0);
    EXPECT_EQ(event["exception"]["code"], 2);
    EXPECT_EQ(event["tags"], Json({{"llm_provider", "none"}}));
    EXPECT_TRUE(event["breadcrumbs"].empty());
}

TEST_F(CrashClientDelivery, AnEventIsOneJsonObjectWithTheTrail) {
    CrashClientOptions opts = options();
    // With room for two, the third breadcrumb pushes out "first", leaving "second" and the sidecar
    // entry in order.
    opts.maxBreadcrumbs = 2;
    ASSERT_TRUE(client_->start(opts).has_value());
    client_->addBreadcrumb(BreadcrumbLevel::info, "audio", QString("first"));
    client_->addBreadcrumb(BreadcrumbLevel::warning, "audio.tap", QString("second"), QVariantMap{{"processes", 3}});
    client_->addBreadcrumb(BreadcrumbLevel::error, "audio.sidecar");
    // The callback changes the scope for this capture alone; the next capture has no callback and
    // serves as the contrast.
    client_->captureError({"AudioSidecarError", 4, "Could not write"}, [](CrashScope& scope) {
        scope.setExtra("bytes", 1024);
        scope.setExtra("flags", QVariantList{true, "x", 2.5});
    });
    client_->captureError({"AudioSidecarError", 5, "Again"});
    ASSERT_TRUE(server_->waitForRequests(2));

    Json first = request(0);
    Json second = request(1);
    // The two deliveries may arrive in either order, so the events are told apart by exception
    // code.
    if (first["exception"]["code"] != 4) std::swap(first, second);
    EXPECT_EQ(first["event_id"].get<std::string>().size(), 32u);
    EXPECT_NE(first["event_id"], second["event_id"]);
    EXPECT_EQ(first["timestamp"], "2026-01-02T03:04:05.600Z");
    EXPECT_EQ(first["level"], "error");
    EXPECT_EQ(first["release"], "com.quorix.app@1.2.3+4");
    EXPECT_EQ(first["environment"], "release");
    EXPECT_EQ(first["extra"], Json({{"bytes", 1024}, {"flags", Json::array({true, "x", 2.5})}}));
    // The extras of one capture do not stick to the scope.
    EXPECT_FALSE(second.contains("extra"));
    EXPECT_FALSE(first.contains("user"));
    // Comparing the whole array also proves absence: the last breadcrumb was given no message or
    // data, and its object must lack those keys rather than hold nulls.
    EXPECT_EQ(first["breadcrumbs"],
              Json::parse(R"([{"timestamp":"2026-01-02T03:04:05.600Z","level":"warning","category":"audio.tap",
                                "message":"second","data":{"processes":3}},
                              {"timestamp":"2026-01-02T03:04:05.600Z","level":"error","category":"audio.sidecar"}])"));
}

// Hooks take the value and return the version to use, so what they strip must be gone from the
// sent body. One removes breadcrumb data, the other drops extras and sets the user id.
TEST_F(CrashClientDelivery, HooksSeeEveryEventAndBreadcrumb) {
    CrashClientOptions opts = options();
    opts.beforeBreadcrumb = [](CrashBreadcrumb breadcrumb) {
        breadcrumb.data.reset();
        return breadcrumb;
    };
    opts.beforeSend = [](CrashEvent event) {
        event.scope.userId = "INSTALL";
        event.scope.extras.reset();
        return event;
    };
    ASSERT_TRUE(client_->start(opts).has_value());
    client_->addBreadcrumb(BreadcrumbLevel::info, "vad", QString("retry"), QVariantMap{{"speakerName", "Ann"}});
    client_->captureError({"D", 1, "x"}, [](CrashScope& scope) { scope.setExtra("transcript", "hello"); });
    ASSERT_TRUE(server_->waitForRequests(1));
    const std::string body = server_->requests().front().body.toStdString();
    // The search runs over the raw body, so a stripped value is found under whatever key it might
    // appear.
    EXPECT_EQ(body.find("Ann"), std::string::npos);
    EXPECT_EQ(body.find("hello"), std::string::npos);
    EXPECT_EQ(request(0)["user"], Json({{"id", "INSTALL"}}));
}

TEST_F(CrashClientDelivery, AnUndeliveredEventStaysQueuedUntilTheNextStart) {
    // This reply answers the first delivery only; the resend below gets the server's default
    // answer, which counts as accepted.
    server_->enqueueReply({503, "busy"});
    ASSERT_TRUE(client_->start(options()).has_value());
    QSignalSpy finished(client_.get(), &CrashClient::deliveryFinished);
    client_->captureError({"D", 1, "x"});
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    // The signal's second argument tells whether the event was accepted. The first stays the same
    // when the event is sent again, as the comparison below requires.
    EXPECT_FALSE(finished.at(0).at(1).toBool());
    ASSERT_EQ(queued().size(), 1);

    // The queued file is readable by its owner only.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(dir_.path()).filePath(queued().front())).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A later run sends it again and, once accepted, removes it.
    auto nextRun = std::make_unique<CrashClient>();
    QSignalSpy resent(nextRun.get(), &CrashClient::deliveryFinished);
    ASSERT_TRUE(nextRun->start(options()).has_value());
    ASSERT_TRUE(test::waitUntil([&] { return resent.size() == 1; }));
    EXPECT_TRUE(resent.at(0).at(1).toBool());
    EXPECT_EQ(resent.at(0).at(0), finished.at(0).at(0));
    ASSERT_EQ(server_->requests().size(), 2);
    // Equal bytes show that the resend uses the stored event as it was, with the same id and
    // timestamp, and does not build a new one.
    EXPECT_EQ(server_->requests().at(0).body, server_->requests().at(1).body);
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(CrashClientDelivery, TheQueueKeepsOnlyTheNewestEvents) {
    CrashClientOptions opts = options();
    opts.maxQueuedEvents = 2;
    int tick = 0;
    // Each reading is one second later than the last, so the four captures have a definite age and
    // "newest" is unambiguous.
    opts.now = [&tick] { return QDateTime(QDate(2026, 1, 2), QTime(0, 0), Qt::UTC).addSecs(++tick); };
    ASSERT_TRUE(client_->start(opts).has_value());
    for (int code = 1; code <= 4; ++code) client_->captureError({"D", code, "x"});
    // No event loop has run yet: nothing was sent, the two oldest were dropped.
    ASSERT_EQ(queued().size(), 2);
    ASSERT_TRUE(server_->waitForRequests(2));
    // Waiting for a third request that must not come shows that the dropped events were not sent
    // either.
    EXPECT_FALSE(server_->waitForRequests(3, 300));
    QList<int> codes{request(0)["exception"]["code"].get<int>(), request(1)["exception"]["code"].get<int>()};
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, QList<int>({3, 4}));
}

TEST_F(CrashClientDelivery, AMainThreadThatStopsRespondingIsReportedOncePerHang) {
    CrashClientOptions opts = options();
    opts.appHangTimeoutSeconds = 1.0;
    ASSERT_TRUE(client_->start(opts).has_value());
    // A responsive event loop leaves nothing.
    EXPECT_FALSE(server_->waitForRequests(1, 2500));

    // Sleeping blocks this thread's event loop for more than three timeouts, yet the last check
    // allows just one report for the whole stretch.
    QThread::msleep(3500);  // the main thread hangs
    ASSERT_TRUE(server_->waitForRequests(1));
    EXPECT_EQ(request(0)["exception"]["domain"], "AppHang");
    EXPECT_EQ(request(0)["exception"]["description"], "The main thread did not respond for 1 seconds");
    EXPECT_FALSE(server_->waitForRequests(2, 1500));
}

using CrashClientDeathTest = CrashClientDelivery;

TEST_F(CrashClientDeathTest, AFatalSignalIsReportedAtTheNextStart) {
    const QString folder = dir_.path();
    // The statement runs in a child process, and the marker reaches this one through the shared
    // folder. KilledBySignal demands that the child really die of SIGSEGV, so a handler that
    // swallowed the signal or exited normally would fail here.
    EXPECT_EXIT(
        {
            CrashClient::installFatalSignalHandlers(folder, "com.quorix.app@0.9.0+1");
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    ASSERT_TRUE(QFile::exists(QDir(folder).filePath("crash-marker")));

    // Set before start, because start is what turns the marker into an event and the tag has to be
    // on it.
    client_->configureScope([](CrashScope& scope) { scope.setTag("environment", "release"); });
    ASSERT_TRUE(client_->start(options()).has_value());
    // The marker is gone once start returns, so the same crash cannot be reported again by another
    // start.
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("crash-marker")));
    ASSERT_TRUE(server_->waitForRequests(1));
    const Json event = request(0);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"], Json({{"domain", "Signal"}, {"code", SIGSEGV}, {"description", "Fatal signal SIGSEGV"}}));
    // The release comes from the marker, not from the current options (1.2.3+4): the crash belongs
    // to the build that died.
    EXPECT_EQ(event["release"], "com.quorix.app@0.9.0+1");
    EXPECT_EQ(event["tags"]["environment"], "release");
    EXPECT_FALSE(server_->waitForRequests(2, 300));
    EXPECT_TRUE(test::waitUntil([&] { return queued().isEmpty(); }));
}

TEST_F(CrashClientDelivery, AMarkerKeepsAReleaseNameWithSpacesWhole) {
    QFile marker(QDir(dir_.path()).filePath("crash-marker"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("6 1767322800 com.quorix.app@1.0 beta 2+7\n");
    marker.close();
    ASSERT_TRUE(client_->start(options()).has_value());
    ASSERT_TRUE(server_->waitForRequests(1));
    EXPECT_EQ(request(0)["release"], "com.quorix.app@1.0 beta 2+7");
    EXPECT_EQ(request(0)["exception"]["code"], SIGABRT);
}

}  // namespace
}  // namespace quorix
