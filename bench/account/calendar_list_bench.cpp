// An event list whose proxy answers every page with 60,000 events (about 6 MB, under the 8-MB
// reply limit) and a next cursor, 20 pages in all, where the client asks for 200 a page. The
// proxy runs on a thread of its own, so the GUI thread's gaps are the client's alone. Prints the
// events kept, the pages fetched, the wall time, the longest gap between the ticks of a 10-ms
// timer on the GUI thread and the peak resident memory.
//
//   build/bench/account/calendar_list_bench [events per page]
#include "account/calendar_proxy_client.h"

#include "gui_stall_meter.h"
#include "process_measures.h"
#include "support/calendar_proxy_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

using namespace quorix;
using Json = nlohmann::ordered_json;

constexpr qint64 kStart = 1'800'000'000;

// The page's "data" member and the comma after it; each reply adds its own cursor.
QByteArray pageData(int events) {
    Json data = Json::array();
    for (int i = 0; i < events; ++i) {
        data.push_back(test::proxyEvent(QStringLiteral("e%1").arg(i), QStringLiteral("Standup"), kStart + i, kStart + i + 900));
    }
    return QByteArray("{\"data\":") + QByteArray::fromStdString(data.dump()) + ',';
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int perPage = argc > 1 ? std::atoi(argv[1]) : 60000;
    const QByteArray data = pageData(perPage);
    std::atomic<int> pagesServed{0};

    // The proxy on its own thread.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    test::CalendarProxyServer* proxy = nullptr;
    QMetaObject::invokeMethod(
        &serverContext,
        [&] {
            proxy = new test::CalendarProxyServer;
            if (!proxy->start()) qFatal("proxy: %s", qPrintable(proxy->errorText()));
            proxy->acceptToken(QStringLiteral("bench-token"));
            proxy->setHook([&](const test::RecordedRequest&) -> std::optional<test::ScriptedReply> {
                const int page = ++pagesServed;
                return test::ScriptedReply::raw(200, data + "\"next_cursor\":\"" + QByteArray::number(page) + "\"}");
            });
        },
        Qt::BlockingQueuedConnection);

    CalendarProxyClient client(CalendarProxyOptions{proxy->baseUrl(), proxy->caCertificates(),
                                                    []() -> QCoro::Task<std::optional<QString>> {
                                                        co_return std::optional<QString>(QStringLiteral("bench-token"));
                                                    }});
    std::printf("%d events per page, %.1f MB a page\n", perPage, double(data.size()) / 1e6);
    std::fflush(stdout);

    bench::resetPeak();
    const long residentBefore = bench::statusKb("VmRSS");
    std::optional<CalendarProxyClient::Result<std::vector<CalendarEvent>>> result;
    bench::GuiStallMeter meter(10);
    QElapsedTimer wall;
    wall.start();
    auto listing = client.listEvents(QStringLiteral("g1"), QStringLiteral("c"));
    auto noting = listing.then([&](CalendarProxyClient::Result<std::vector<CalendarEvent>> listed) { result = std::move(listed); });
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double longestGap = meter.stopAndLongestMs();

    std::printf("events kept       %zu\n", *result ? (*result)->size() : std::size_t(0));
    std::printf("pages fetched     %d\n", pagesServed.load());
    std::printf("wall              %.2f s\n", seconds);
    std::printf("longest GUI gap   %.0f ms\n", longestGap);
    std::printf("resident before   %.0f MB\n", double(residentBefore) / 1024.0);
    std::printf("peak resident     %.0f MB\n", double(bench::statusKb("VmHWM")) / 1024.0);

    QMetaObject::invokeMethod(&serverContext, [&] { delete proxy; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return *result ? 0 : 1;
}
