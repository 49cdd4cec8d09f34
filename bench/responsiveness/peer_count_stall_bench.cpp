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
#include "stall_scenarios.h"
#include "support/loopback_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

namespace quorix {
namespace {

constexpr int kTickMs = 10;
constexpr int kSpeakers = 20;
constexpr int kGiveUpMs = 30 * 60 * 1000;

// A loopback peer that answers every request with `body` from a thread of its own, so that its
// sending is not counted as the window's work.
class PeerOnItsOwnThread {
public:
    explicit PeerOnItsOwnThread(const QByteArray& body) {
        thread_.start();
        home_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &home_,
            [this, body] {
                server_ = std::make_unique<test::LoopbackHttpServer>();
                server_->setFallbackReply({200, body, "application/json", {}});
            },
            Qt::BlockingQueuedConnection);
    }
    ~PeerOnItsOwnThread() {
        QMetaObject::invokeMethod(&home_, [this] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QString baseAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->port()); }

private:
    QThread thread_;
    QObject home_;
    std::unique_ptr<test::LoopbackHttpServer> server_;
};

// The longest gap between the GUI thread's ticks from just before `start` until `done` holds
// (and 30 ms more, for what the end queued).
double longestGap(const std::function<void()>& start, const std::function<bool()>& done) {
    bench::GuiStallMeter meter(kTickMs);
    start();
    if (!test::waitUntil(done, kGiveUpMs)) qFatal("the scenario did not finish");
    QElapsedTimer after;
    after.start();
    test::waitUntil([&] { return after.elapsed() >= 30; });
    return meter.stopAndLongestMs();
}

// A provider's reply to a summary request (a chat-completions tool call) with `count` action
// items, each assigned to one of the store's speakers or to no one known.
QByteArray summaryReply(int count) {
    using Json = nlohmann::ordered_json;
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        items.push_back(
            Json{{"task", "Follow up on item " + std::to_string(i)}, {"assignee", "Person " + std::to_string(i % (kSpeakers + 5))}});
    }
    const Json arguments{{"summary", "The team went through the plan."},
                         {"keyDecisions", Json::array({"Ship the importer first."})},
                         {"followUpTopics", Json::array({"Hiring"})},
                         {"actionItems", items}};
    const Json call{{"id", "call_1"}, {"type", "function"}, {"function", {{"name", "finalize_summary"}, {"arguments", arguments.dump()}}}};
    const Json reply{{"id", "chatcmpl-1"},
                     {"object", "chat.completion"},
                     {"choices", Json::array({Json{{"index", 0}, {"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}}}})}};
    return QByteArray::fromStdString(reply.dump());
}

// A summary of a meeting answered with `count` action items and stored.
bench::StallRun summaryWithActionItems(int count) {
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

    const PeerOnItsOwnThread provider(summaryReply(count));
    AppSettings::setValue(SettingsKeys::llmBaseURL(QStringLiteral("openai")), provider.baseAddress());
    IntelligenceEnvironment environment;
    environment.mainContext = [context] { return context; };
    environment.container = [container] { return container; };
    environment.contextDirectory = folder.filePath(QStringLiteral("context"));
    environment.dates = PromptDateFormat(QStringLiteral("en_US"), QByteArrayLiteral("UTC"));
    environment.keychain = [](const QString& account) -> std::optional<QByteArray> {
        if (account == QLatin1String("llm_provider")) return QByteArray("openai");
        if (account == QLatin1String("llm_api_key.openai")) return QByteArray("sk-bench");
        return std::nullopt;
    };
    SummarizationService service(environment);

    bool done = false;
    bool saved = false;
    QCoro::Task<> run;
    const double longest = longestGap(
        [&] {
            run = [](SummarizationService& service, std::shared_ptr<Meeting> meeting, bool& saved, bool& done) -> QCoro::Task<> {
                saved = co_await service.summarize(std::move(meeting));
                done = true;
            }(service, meeting, saved, done);
        },
        [&] { return done; });
    const auto items = context->fetchCount(FetchDescriptor<ActionItem>());
    return {longest, saved, QStringLiteral("kept %1").arg(items ? *items : -1)};
}

// A Linear issue search for one key answered with a million issues (3 MB).
bench::StallRun linearSearchOfAMillion() {
    QByteArray body = R"({"data":{"issueSearch":{"nodes":[{"identifier":"ENG-42","state":{"name":"Done"}})";
    for (int i = 1; i < 1'000'000; ++i) body += ",{}";
    body += "]}}}";
    const PeerOnItsOwnThread linear(body);
    AppSettings::setValue(SettingsKeys::integrationBaseURL(QStringLiteral("linear")), linear.baseAddress());
    KeychainHelper::setBackend(std::make_shared<InMemoryKeychain>());
    if (!KeychainHelper::save(QStringLiteral("lin_api_bench"), IntegrationService::keychainAccount(IntegrationPlatform::linear))) {
        qFatal("keychain save failed");
    }
    IntegrationService service;
    bool done = false;
    qint64 kept = -1;
    QCoro::Task<> run;
    const double longest = longestGap(
        [&] {
            run = [](IntegrationService& service, qint64& kept, bool& done) -> QCoro::Task<> {
                const auto records = co_await service.searchLinearIssues(QStringLiteral("ENG-42"));
                if (records) kept = static_cast<qint64>(records->size());
                done = true;
            }(service, kept, done);
        },
        [&] { return done; });
    KeychainHelper::setBackend(nullptr);
    return {longest, kept > 0, QStringLiteral("kept %1").arg(kept)};
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    quorix::AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    using namespace quorix;

    bench::runStallScenarios({{"summary with 1,000 action items", [] { return summaryWithActionItems(1'000); }},
                              {"summary with 10,000 action items", [] { return summaryWithActionItems(10'000); }},
                              {"summary with 100,000 action items", [] { return summaryWithActionItems(100'000); }},
                              {"Linear issue search answered with 1,000,000 issues", linearSearchOfAMillion}},
                             1);
    return 0;
}
