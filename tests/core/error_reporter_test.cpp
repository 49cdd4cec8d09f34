/*
 * Tests crash reporting from the reportError call to the JSON body that a loopback HTTP server
 * receives. The small tests at the top check key filtering and release naming on their own. The
 * fixture then gives each test its own settings file, state folder, manual clock and server, and
 * most tests call startReporting before they report anything. Delivery is asynchronous, so tests
 * wait for a request count before they read bodies, and prove a refusal by seeing no further
 * request arrive. Breadcrumbs accumulate across reports, which lets a later event show what
 * happened to refused ones.
 */
#include "core/error_reporter.h"
#include "platform/crash/crash_reporting.h"

#include "core/app_settings.h"
#include "core/clock.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

namespace quorix {
namespace {

using Json = nlohmann::json;

// Matching ignores case and word boundaries, so harmless keys are lost too: "monkey" contains
// "key" and "curlExit" contains "url". Losing such a field is the accepted price of not sending a
// sensitive one. An empty key contains no word and passes.
TEST(ReportableKeys, AKeyContainingASensitiveWordAnywhereIsRemoved) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"meetingType", true},      {"durationSeconds", true},   {"llm_provider", true},
        {"environment", true},      {"os_version", true},        {"model", true},
        {"audioFilename", false},   {"transcriptCount", false},  {"EMAIL", false},
        {"userName", false},        {"contextText", false},      {"refreshToken", false},
        {"monkey", false},          {"Password", false},         {"apiKey", false},
        {"Authorization", false},   {"sessionID", false},        {"crashDSN", false},
        {"callbackURL", false},     {"curlExit", false},         {"", true},
    };
    for (const auto& [key, reportable] : cases) {
        EXPECT_EQ(isReportableKey(key), reportable) << key.toStdString();
    }
}

// Version and build fall back independently: a missing version becomes 0.0.0 and a missing build
// becomes 0, so the name keeps its version+build shape.
TEST(ReleaseName, JoinsVersionAndBuildWithFallbacks) {
    EXPECT_EQ(releaseName(AppInfo{QString("1.0.22"), QString("341")}), "com.quorix.app@1.0.22+341");
    EXPECT_EQ(releaseName(AppInfo{std::nullopt, QString("7")}), "com.quorix.app@0.0.0+7");
    EXPECT_EQ(releaseName(AppInfo{QString("2.0"), std::nullopt}), "com.quorix.app@2.0+0");
    EXPECT_EQ(releaseName(AppInfo{}), "com.quorix.app@0.0.0+0");
}

TEST(OperatingSystemVersion, IsThreeDecimalNumbers) {
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(operatingSystemVersion()).hasMatch())
        << operatingSystemVersion().toStdString();
}

// Messages logged while an instance is alive.
class LogCapture {
public:
    // The Qt message handler is process-wide, so the previous one is saved here and put back by
    // the destructor. Nested instances must therefore end in reverse order.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // Static because the handler is a plain function with no instance to write to. The list
    // outlives each capture, so a test clears it before the step it wants to observe.
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // The category is put in front so that a test can check which logger wrote the line as
        // well as its text.
        lines().append(QString::fromLatin1(context.category) + ": " + message);
    }
    QtMessageHandler previous_ = nullptr;
};

class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApplication();
        ASSERT_TRUE(dir_.isValid());
        // Install identifier and endpoint are both stored settings, so the store is redirected
        // before any test touches them.
        AppSettings::useStoreFile(QDir(dir_.path()).filePath("Quorix.conf"));
        stateDir_ = QDir(dir_.path()).filePath("state");
        qputenv("QUORIX_STATE_DIR", stateDir_.toUtf8());
        // This clock moves only when a test advances it, which makes event timestamps and
        // rate-limit windows exact.
        clock_ = std::make_shared<ManualClock>(QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC));
        Clock::setShared(clock_);
        server_ = std::make_unique<test::LoopbackHttpServer>();
    }
    // Undoes the process-wide overrides so that the next test does not inherit this one's clock,
    // state folder or settings. The server and the temporary folder are members and end with the
    // fixture.
    void TearDown() override {
        Clock::setShared(nullptr);
        qunsetenv("QUORIX_STATE_DIR");
        AppSettings::useStoreFile(QString());
    }

    // The endpoint has to be stored before the start, which reads it. The empty environment keeps
    // variables of the process running the tests from switching reporting off.
    void startReporting() {
        AppSettings::setValue(SettingsKeys::crashReportEndpoint, server_->url("/api/events").toString());
        ASSERT_EQ(startCrashReporting(QProcessEnvironment()), CrashReportingState::started);
    }

    // The index is the order of arrival, not of reporting, and the request must already have been
    // received, so callers wait first.
    Json request(qsizetype index) const {
        return Json::parse(server_->requests().at(index).body.toStdString());
    }

    // Nothing further arrives within a short while.
    bool noMoreRequestsThan(qsizetype count) const {
        // A passing check uses up the whole timeout, since only an extra request ends the wait
        // early.
        test::waitUntil([&] { return server_->requests().size() > count; }, 300);
        return server_->requests().size() == count;
    }

    // The collector may receive events out of order (parallel connections); the latest event is the
    // one carrying the longest breadcrumb trail.
    Json latestEvent() const {
        Json latest;
        for (qsizetype i = 0; i < server_->requests().size(); ++i) {
            const Json event = request(i);
            // The null test must come first: indexing a null Json turns it into an object, and a
            // first event with an empty trail would then never be chosen. On equal lengths the
            // earlier arrival stays.
            if (latest.is_null() || event["breadcrumbs"].size() > latest["breadcrumbs"].size()) latest = event;
        }
        return latest;
    }

    static std::vector<Json> breadcrumbsIn(const Json& event, const std::string& category) {
        std::vector<Json> found;
        for (const Json& breadcrumb : event["breadcrumbs"]) {
            if (breadcrumb["category"] == category) found.push_back(breadcrumb);
        }
        return found;
    }

    QTemporaryDir dir_;
    QString stateDir_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// The first call creates and stores the identifier, and the second must return that same one.
// Replacing the stored value changes the result at once, so the setting is the source and not a
// copy held in memory.
TEST_F(ErrorReporting, InstallIdentifierIsAnUpperCaseUuidCreatedOnce) {
    EXPECT_FALSE(AppSettings::value(SettingsKeys::crashReportInstallID).has_value());
    const QString first = installID();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    EXPECT_EQ(AppSettings::value(SettingsKeys::crashReportInstallID), first);
    EXPECT_EQ(installID(), first);

    AppSettings::setValue(SettingsKeys::crashReportInstallID, QString("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(installID(), "11111111-2222-3333-4444-555555555555");
}

// Each row must give its own state and exactly one log line. The first row pairs a usable endpoint
// with the harness, to show that the harness is checked ahead of the endpoint.
TEST_F(ErrorReporting, StaysOffWithoutAUsableEndpointOrUnderATestHarness) {
    struct Case {
        const char* name;
        std::optional<QString> endpoint;
        bool harness;
        CrashReportingState expected;
        const char* logLine;
    };
    const QString loopback = server_->url("/e").toString();
    const std::vector<Case> cases = {
        {"harness wins over an endpoint", loopback, true, CrashReportingState::offUnderTestHarness,
         "disabled under the test harness"},
        {"missing", std::nullopt, false, CrashReportingState::offWithoutEndpoint, "no endpoint configured"},
        {"empty", QString(""), false, CrashReportingState::offWithoutEndpoint, "no endpoint configured"},
        {"placeholder", QString("REPLACE_WITH_CRASH_REPORT_DSN"), false, CrashReportingState::offWithoutEndpoint,
         "no endpoint configured"},
        {"plain http to another host", QString("http://reports.example.com/e"), false,
         CrashReportingState::offUnsafeEndpoint, "not an https address"},
        {"not a web address", QString("ftp://127.0.0.1/e"), false, CrashReportingState::offUnsafeEndpoint,
         "not an https address"},
    };
    for (const Case& c : cases) {
        if (c.endpoint) {
            AppSettings::setValue(SettingsKeys::crashReportEndpoint, *c.endpoint);
        } else {
            // Rows share one settings file. Without the removal, the "missing" row would still
            // find the loopback address stored by the row before it.
            AppSettings::remove(SettingsKeys::crashReportEndpoint);
        }
        QProcessEnvironment environment;
        // The harness is simulated in the environment passed to the start, so the real process
        // environment stays as it is.
        if (c.harness) environment.insert("XCTestConfigurationFilePath", "");
        LogCapture capture;
        // Drops the lines of earlier rows, because the check below expects exactly one.
        LogCapture::lines().clear();
        EXPECT_EQ(startCrashReporting(environment), c.expected) << c.name;
        ASSERT_EQ(LogCapture::lines().size(), 1) << c.name;
        EXPECT_TRUE(LogCapture::lines().front().startsWith("com.quorix.app.crashreport: ")) << c.name;
        EXPECT_TRUE(LogCapture::lines().front().contains(c.logLine)) << c.name;
        // The endpoint may carry a key: it never appears in the log.
        if (c.endpoint && !c.endpoint->isEmpty()) {
            EXPECT_FALSE(LogCapture::lines().front().contains(*c.endpoint)) << c.name;
        }
    }
    // After all these refused starts a report must leave no trace: no request, and no queue folder
    // on disk either.
    reportError({"MeetingError", 1, "Could not save the meeting"}, QString("meeting.save"));
    EXPECT_TRUE(noMoreRequestsThan(0));
    EXPECT_FALSE(QDir(stateDir_).exists("CrashReports"));
}

// Puts one acceptable and one sensitive key into the tags, the breadcrumb data and the extra
// values, then checks that only the acceptable ones arrive.
TEST_F(ErrorReporting, AReportReachesTheCollectorScrubbed) {
    startReporting();
    setCrashReportTag("llm_provider", "openai");
    // Dropped because its key contains "url".
    setCrashReportTag("callbackUrl", "https://hooks.example.com/secret");
    configureCrashReportScope([](CrashScope& scope) {
        setCrashReportContext(scope, {{"type", "virtualMeeting"}}, "meeting");
    });
    addBreadcrumb(BreadcrumbLevel::info, "audio", QString("recording started"),
                  QVariantMap{{"sampleRate", 16000}, {"speakerName", "Ann"}});

    // Two of the four values survive. "audioFilename" and "transcriptCount" are removed for their
    // keys alone, even though the latter holds just a number.
    reportError({"MeetingError", 7, "Could not save the meeting"}, QString("meeting.save"),
                QVariantMap{{"meetingType", "virtual"},
                            {"audioFilename", "mic-0001.caf"},
                            {"durationSeconds", 12.5},
                            {"transcriptCount", 3}});
    ASSERT_TRUE(server_->waitForRequests(1));
    const test::RecordedRequest& received = server_->requests().front();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/api/events");
    EXPECT_EQ(received.headers.value("content-type"), "application/json");

    const Json event = request(0);
    // Comparing whole objects also fails on an unexpected additional field, which checks of single
    // fields would let through.
    EXPECT_EQ(event["exception"], Json({{"domain", "MeetingError"}, {"code", 7}, {"description", "Could not save the meeting"}}));
    EXPECT_EQ(event["extra"], Json({{"durationSeconds", 12.5}, {"meetingType", "virtual"}}));
    EXPECT_EQ(event["tags"]["llm_provider"], "openai");
    EXPECT_EQ(event["tags"]["environment"], "release");
    EXPECT_EQ(event["tags"]["os_version"], operatingSystemVersion().toStdString());
    EXPECT_FALSE(event["tags"].contains("callbackUrl"));
    EXPECT_EQ(event["contexts"]["meeting"]["type"], "virtualMeeting");
    // The install identifier is the only thing sent about the user.
    EXPECT_EQ(event["user"], Json({{"id", installID().toStdString()}}));
    EXPECT_EQ(event["release"], releaseName().toStdString());
    EXPECT_EQ(event["environment"], "release");
    EXPECT_EQ(event["timestamp"], "2026-05-04T10:00:00.000Z");

    const auto audio = breadcrumbsIn(event, "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["message"], "recording started");
    EXPECT_EQ(audio[0]["data"], Json({{"sampleRate", 16000}}));
    // Reporting an error with a category leaves a breadcrumb of its own, already present in the
    // event being sent. It carries the level but not the error's description.
    const auto category = breadcrumbsIn(event, "meeting.save");
    ASSERT_EQ(category.size(), 1u);
    EXPECT_EQ(category[0]["level"], "error");
    EXPECT_FALSE(category[0].contains("message"));

    // The queue folder is private and empties once the collector accepted the event.
    const QString queue = QDir(stateDir_).filePath("CrashReports");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(queue).constData(), &info), 0);
    // The mask drops the file type bits. 0700 gives access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The request is recorded before the sender has handled the reply, so the emptying has to be
    // waited for.
    EXPECT_TRUE(test::waitUntil([&] { return QDir(queue).isEmpty(); }));
}

// The five reports fall at 0, 10, 20, 30 and 40 seconds. Three are sent, the fourth is refused and
// leaves the suppression breadcrumb, and the fifth is refused silently.
TEST_F(ErrorReporting, RepeatedErrorsAreLimitedPerCategoryDomainAndCode) {
    startReporting();
    const ReportableError sidecar{"AudioSidecarError", 2, "Could not write the sidecar"};
    for (int i = 0; i < 5; ++i) {
        reportError(sidecar, QString("audio.sidecar"));
        clock_->advance(10);
    }
    ASSERT_TRUE(server_->waitForRequests(3));
    EXPECT_TRUE(noMoreRequestsThan(3));

    // Another code of the same domain, and the same error under another category, count apart.
    reportError({"AudioSidecarError", 3, "Could not read the sidecar"}, QString("audio.sidecar"));
    reportError(sidecar, QString("audio.capture"));
    ASSERT_TRUE(server_->waitForRequests(5));
    EXPECT_TRUE(noMoreRequestsThan(5));

    // The trail shows one suppression breadcrumb for the two refused reports.
    const Json latest = latestEvent();
    const auto suppressed = breadcrumbsIn(latest, "crashreport.rate_limit");
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0]["level"], "warning");
    EXPECT_EQ(suppressed[0]["message"], "suppressed repeated error: audio.sidecar");
    // Three accepted reports with code 2 plus one with code 3. Refused reports add no breadcrumb
    // under their own category, otherwise this would be 6.
    EXPECT_EQ(breadcrumbsIn(latest, "audio.sidecar").size(), 4u);
    EXPECT_EQ(breadcrumbsIn(latest, "audio.capture").size(), 1u);

    // 900 seconds after the window opened the key reports again.
    clock_->advance(900);
    // The clock now stands at 950 seconds: five steps of 10, then 900. The window opened at 0, so
    // it has expired.
    reportError(sidecar, QString("audio.sidecar"));
    ASSERT_TRUE(server_->waitForRequests(6));
    // Index 5 is certain to be this report, because the five before it had already arrived.
    EXPECT_EQ(request(5)["exception"]["code"], 2);
}

// Eight threads make 400 identical reports at one clock instant. Exactly 3 may pass and one
// suppression breadcrumb may appear, which holds only if counting and deciding happen as one step
// across threads.
TEST_F(ErrorReporting, ReportsFromManyThreadsShareOneLimit) {
    startReporting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) reportError({"AudioCaptureError", 9, "Buffer rejected"}, QString("audio.capture"));
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(server_->waitForRequests(3));
    EXPECT_TRUE(noMoreRequestsThan(3));

    // Refused reports send nothing, so a report with a fresh code is needed to carry the trail
    // with the suppression breadcrumb to the server.
    reportError({"AudioCaptureError", 10, "Other"}, QString("audio.capture"));
    ASSERT_TRUE(server_->waitForRequests(4));
    EXPECT_EQ(breadcrumbsIn(latestEvent(), "crashreport.rate_limit").size(), 1u);
}

// Reports without a category still share a limit per domain and code, and the fourth is refused.
TEST_F(ErrorReporting, AReportWithoutCategoryCountsAsUncategorized) {
    startReporting();
    const ReportableError error{"ExportError", 1, "Could not write the file"};
    for (int i = 0; i < 4; ++i) reportError(error);
    ASSERT_TRUE(server_->waitForRequests(3));
    EXPECT_TRUE(noMoreRequestsThan(3));
    for (qsizetype i = 0; i < 3; ++i) {
        // With no category there is no breadcrumb to add, so the trail stays empty until the
        // refusal. Likewise "extra" is left out altogether when no values were given.
        EXPECT_TRUE(request(i)["breadcrumbs"].empty());
        EXPECT_FALSE(request(i).contains("extra"));
    }

    reportError({"ExportError", 2, "Another"});
    ASSERT_TRUE(server_->waitForRequests(4));
    // The other code has its own count and goes out as the fourth request, bringing along the
    // breadcrumb left by the refusal.
    const auto suppressed = breadcrumbsIn(request(3), "crashreport.rate_limit");
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0]["message"], "suppressed repeated error: uncategorized");
}

}  // namespace
}  // namespace quorix
