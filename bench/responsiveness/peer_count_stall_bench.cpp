// How long the window stops answering while an enormous but well-formed answer from a peer is taken
// in, as a broken or hostile peer would send it: a provider's summary reply with 1,000, 10,000 or
// 100,000 action items, stored by SummarizationService in a store on disk (20 speakers, a meeting
// of ten statements), and a Linear issue search answered with 1,000,000 issues. A 10-ms timer ticks
// on the GUI thread during each scenario; the table gives the longest gap between two ticks (a
// window that never blocks shows about 10 ms), the wall time and what was kept. Goal: no gap over
// 50 ms.
//
// QUORIX_BENCH_ONLY=<word> runs only the scenarios whose name contains the word;
// QUORIX_BENCH_REPEATS=<n> runs each n times (1 unless given). Code that stores the items on the
// GUI thread holds the event loop until it is done: bound such a run from outside (`timeout 900`).
#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "intelligence/summarization_service.h"
#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "platform/keychain/in_memory_keychain.h"
#include "platform/keychain/keychain_helper.h"

#include "gui_stall_meter.h"
#include "support/loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace quorix {
namespace {

constexpr int kTickMs = 10;
constexpr int kSpeakers = 20;
constexpr int kGiveUpMs = 30 * 60 * 1000;

// Turns the event loop until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    spinUntil([&] { return waited.elapsed() >= ms; }, ms + 1000);
}

// What a scenario measured: the longest gap between the GUI thread's ticks while its work ran,
// what it kept, and whether it finished as it should.
struct Measured {
    double longestMs = 0;
    qint64 kept = 0;
    bool ok = false;
};

// A provider's reply to a summary request (the messages format's tool call) with `count` action
// items, each assigned to one of the store's speakers or to no one known.
QByteArray summaryReply(int count) {
    using Json = nlohmann::ordered_json;
    Json input{{"summary", "The team went through the plan."},
               {"keyDecisions", Json::array({"Ship the importer first."})},
               {"followUpTopics", Json::array({"Hiring"})},
               {"actionItems", Json::array()}};
    for (int i = 0; i < count; ++i) {
        input["actionItems"].push_back(
            Json{{"task", "Follow up on item " + std::to_string(i)}, {"assignee", "Person " + std::to_string(i % (kSpeakers + 5))}});
    }
    const Json reply{{"id", "msg_1"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "finalize_summary"},
                                                   {"input", input}}})},
                     {"stop_reason", "tool_use"}};
    return QByteArray::fromStdString(reply.dump());
}

// A summary of a meeting answered with `count` action items and stored.
Measured summaryWithActionItems(int count) {
    QTemporaryDir folder;
    auto container = *ModelContainer::open({.storePath = folder.filePath(QStringLiteral("Quorix.store"))});
    auto context = container->mainContext();
    for (int i = 0; i < kSpeakers; ++i) context->insert(Speaker::create(QStringLiteral("Person %1").arg(i), i == 0));
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    auto meeting = Meeting::create(QStringLiteral("Planning"), start, MeetingType::conversation);
    meeting->setEndTime(start.addSecs(1800));
    context->insert(meeting);
    for (int i = 0; i < 10; ++i) {
        auto statement = Transcript::create(QStringLiteral("We go through point %1 of the plan.").arg(i), start.addSecs(i * 60),
                                            start.addSecs(i * 60 + 5), AudioSource::microphone);
        context->insert(statement);
        statement->setMeeting(meeting);
    }
    if (!context->save()) qFatal("save failed");
    QDir().mkpath(folder.filePath(QStringLiteral("context")));

    test::LoopbackHttpServer server;
    server.setFallbackReply({200, summaryReply(count), "application/json", {}});
    AppSettings::setValue(SettingsKeys::llmBaseURL(QStringLiteral("claude")), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    IntelligenceEnvironment environment;
    environment.mainContext = [context] { return context; };
    environment.container = [container] { return container; };
    environment.contextDirectory = folder.filePath(QStringLiteral("context"));
    environment.dates = PromptDateFormat(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));
    environment.keychain = [](const QString& account) -> std::optional<QByteArray> {
        if (account == QLatin1String("llm_provider")) return QByteArray("claude");
        if (account == QLatin1String("llm_api_key.claude")) return QByteArray("sk-ant-bench");
        return std::nullopt;
    };
    SummarizationService service(environment);

    bool done = false;
    bool saved = false;
    auto asking = [&]() -> QCoro::Task<> {
        saved = co_await service.summarize(meeting);
        done = true;
    };
    bench::GuiStallMeter meter(kTickMs);
    auto run = asking();
    const bool finished = spinUntil([&] { return done; }, kGiveUpMs);
    if (!finished) qFatal("the summary did not finish");
    spinFor(30);
    const double longest = meter.stopAndLongestMs();
    const auto items = context->fetchCount(FetchDescriptor<ActionItem>());
    return {longest, items ? *items : -1, finished && saved};
}

// A Linear issue search for one key answered with a million issues (3 MB).
Measured linearSearchOfAMillion() {
    QByteArray body = R"({"data":{"issueSearch":{"nodes":[{"identifier":"ENG-42","state":{"name":"Done"}})";
    for (int i = 1; i < 1'000'000; ++i) body += ",{}";
    body += "]}}}";
    test::LoopbackHttpServer server;
    server.setFallbackReply({200, body, "application/json", {}});
    AppSettings::setValue(SettingsKeys::integrationBaseURL(QStringLiteral("linear")), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    KeychainHelper::setBackend(std::make_shared<InMemoryKeychain>());
    if (!KeychainHelper::save(QStringLiteral("lin_api_bench"), IntegrationService::keychainAccount(IntegrationPlatform::linear))) {
        qFatal("keychain save failed");
    }
    IntegrationService service;
    bool done = false;
    qint64 kept = -1;
    auto searching = [&]() -> QCoro::Task<> {
        const auto records = co_await service.searchLinearIssues(QStringLiteral("ENG-42"));
        if (records) kept = static_cast<qint64>(records->size());
        done = true;
    };
    bench::GuiStallMeter meter(kTickMs);
    auto run = searching();
    const bool finished = spinUntil([&] { return done; }, kGiveUpMs);
    if (!finished) qFatal("the search did not finish");
    spinFor(30);
    KeychainHelper::setBackend(nullptr);
    return {meter.stopAndLongestMs(), kept, finished && kept > 0};
}

struct Row {
    const char* name;
    Measured measured;
    double wallMs;
};

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    quorix::AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    using namespace quorix;

    const std::pair<const char*, std::function<Measured()>> scenarios[] = {
        {"summary with 1,000 action items", [] { return summaryWithActionItems(1'000); }},
        {"summary with 10,000 action items", [] { return summaryWithActionItems(10'000); }},
        {"summary with 100,000 action items", [] { return summaryWithActionItems(100'000); }},
        {"Linear issue search answered with 1,000,000 issues", linearSearchOfAMillion},
    };
    const QString only = qEnvironmentVariable("QUORIX_BENCH_ONLY");
    const int repeats = std::max(1, qEnvironmentVariableIntValue("QUORIX_BENCH_REPEATS"));
    std::vector<Row> rows;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const auto& [name, run] : scenarios) {
            if (!only.isEmpty() && !QString::fromUtf8(name).contains(only)) continue;
            QElapsedTimer wall;
            wall.start();
            const Measured measured = run();
            rows.push_back({name, measured, double(wall.elapsed())});
            std::printf("  %-52s %9.1f ms  wall %9.0f ms  kept %lld%s\n", name, measured.longestMs, double(wall.elapsed()),
                        static_cast<long long>(measured.kept), measured.ok ? "" : "  (did not finish as expected)");
            std::fflush(stdout);
        }
    }
    std::printf("\n| scenario | longest GUI-thread gap per run (ms) | wall per run (ms) | kept |\n|---|---:|---:|---:|\n");
    for (const auto& [name, run] : scenarios) {
        QStringList gaps;
        QStringList walls;
        qint64 kept = 0;
        bool ok = true;
        for (const Row& row : rows) {
            if (row.name != name) continue;
            gaps << QString::number(row.measured.longestMs, 'f', 0);
            walls << QString::number(row.wallMs, 'f', 0);
            kept = row.measured.kept;
            ok = ok && row.measured.ok;
        }
        if (gaps.isEmpty()) continue;
        std::printf("| %s%s | %s | %s | %lld |\n", name, ok ? "" : " (unfinished)", qPrintable(gaps.join(QStringLiteral(" / "))),
                    qPrintable(walls.join(QStringLiteral(" / "))), static_cast<long long>(kept));
    }
    return 0;
}
