// Two pages fed by a calendar proxy that sends enormous but well-formed data, through the real
// client and calendar service:
// - the Calendars page of an account with 4,000 calendars, the first named with 7 MB, in a
//   scroll area as the Settings window holds it: from the page's first showing (which loads the
//   missing list) until it is painted with the list;
// - the Tag Speaker sheet of a meeting made from an event with 10,000 attendees (as meeting
//   detection makes it: the event's title and attendee names): from the sheet's making until it is
//   painted.
// The proxy runs on a thread of its own, so the GUI thread's gaps are the app's alone. Prints per
// page the longest gap between the ticks of a 10-ms timer on the GUI thread, the wall time, what the
// page holds and the peak resident memory. The accounts live in the keyring, so run it under
// scripts/lib/with-test-components:
//
//     scripts/lib/with-test-components build/bench/account/calendar_pages_bench [calendars] [name bytes] [attendees]
#include "account/calendar_service.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "model/meeting.h"
#include "model/transcript.h"
#include "platform/audio/fake_audio_output.h"
#include "platform/keychain/keychain_helper.h"
#include "review/audio_playback_service.h"
#include "review/speaker_tag_sheet.h"
#include "settings/calendars_page.h"
#include "shell/qx_check_box.h"
#include "shell/qx_label.h"

#include "gui_stall_meter.h"
#include "process_measures.h"
#include "support/calendar_proxy_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quorix {
namespace {

using Json = nlohmann::ordered_json;

// What the proxy sends; the command line may give others.
struct Sizes {
    int calendars = 4000;
    std::size_t longNameBytes = 7'000'000;
    int attendees = 10000;
};

void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Paints `widget` on the next turn of the event loop, after the layout its change asked for.
void paintOnNextTurn(QWidget& widget) {
    bool painted = false;
    QTimer::singleShot(0, &widget, [&] {
        QCoreApplication::sendPostedEvents();
        (void)widget.grab();
        painted = true;
    });
    spinUntil([&] { return painted; });
}

// The application's window is up before either page opens: one is shown and painted first, so
// Qt's one-time set-up (fonts, style, the first backing store) is not counted.
void warmUp() {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QxCheckBox(QStringLiteral("Work")));
    column->addWidget(new QxLabel(QStringLiteral("Calendars"), QxFont::body, QxColor::textPrimary));
    window.show();
    paintOnNextTurn(window);
}

// The loopback proxy on a thread of its own, serving grant "ada".
class ProxyThread {
public:
    explicit ProxyThread(const std::function<void(test::CalendarProxyServer&)>& fill) {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                proxy_ = new test::CalendarProxyServer;
                if (!proxy_->start()) qFatal("proxy: %s", qPrintable(proxy_->errorText()));
                proxy_->acceptToken(QStringLiteral("bench-token"));
                fill(*proxy_);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ProxyThread() {
        QMetaObject::invokeMethod(&context_, [this] { delete proxy_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    CalendarServiceEnvironment environment() const {
        CalendarServiceEnvironment made;
        made.backendUrl = proxy_->baseUrl();
        made.additionalCaCertificates = proxy_->caCertificates();
        made.accessToken = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("bench-token"));
        };
        return made;
    }

private:
    QThread thread_;
    QObject context_;
    test::CalendarProxyServer* proxy_ = nullptr;
};

void storeAccount(std::vector<NylasCalendar> calendars) {
    const QByteArray accounts = encodeAccounts(
        {{QStringLiteral("ada"), QStringLiteral("ada@example.com"), QStringLiteral("google"), std::move(calendars), std::nullopt}});
    if (!KeychainHelper::saveData(accounts, CalendarService::kAccountsItem)) qFatal("the keyring refused the accounts");
}

void calendarsPage(const Sizes& sizes) {
    ProxyThread proxy([&sizes](test::CalendarProxyServer& server) {
        test::CalendarProxyServer::Grant& grant = server.grant(QStringLiteral("ada"));
        grant.email = QStringLiteral("ada@example.com");
        grant.provider = QStringLiteral("google");
        for (int i = 0; i < sizes.calendars; ++i) {
            const std::string name = i == 0 ? std::string(sizes.longNameBytes, 'W') : "Calendar " + std::to_string(i);
            grant.calendars.push_back(Json{{"id", "c" + std::to_string(i)}, {"name", name}, {"is_primary", i == 0}});
        }
    });
    storeAccount({});
    CalendarService calendars(proxy.environment());
    // The service has talked to the proxy before the page opens: the secure connection is set up.
    bool warmed = false;
    auto warming = calendars.proxy().listCalendars(QStringLiteral("warm-up"));
    auto noting = warming.then([&](const CalendarProxyClient::Result<std::vector<NylasCalendar>>&) { warmed = true; });
    spinUntil([&] { return warmed; });

    bench::resetPeak();
    bench::GuiStallMeter meter(10);
    const auto start = bench::SteadyClock::now();
    // In a scroll area, as the Settings window holds its pages.
    QScrollArea window;
    window.setWidgetResizable(true);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new CalendarsPage(&calendars, {});
    window.setWidget(page);
    window.resize(720, 900);
    bool loaded = false;
    QObject::connect(page, &CalendarsPage::calendarListsLoaded, [&] { loaded = true; });
    window.show();
    spinUntil([&] { return loaded; });
    paintOnNextTurn(window);
    const double wall = bench::secondsSince(start);
    const double stall = meter.stopAndLongestMs();

    const QList<QCheckBox*> boxes = page->findChildren<QCheckBox*>(QStringLiteral("calendarToggle"));
    qsizetype longest = 0;
    for (const QCheckBox* box : boxes) longest = std::max(longest, box->text().size());
    std::printf("Calendars page, %d calendars, one named with %.1f MB\n", sizes.calendars,
                double(sizes.longNameBytes) / 1e6);
    std::printf("  longest GUI gap   %.0f ms\n  wall              %.2f s\n", stall, wall);
    std::printf("  check boxes       %lld\n  longest text      %lld characters\n", static_cast<long long>(boxes.size()),
                static_cast<long long>(longest));
    std::printf("  peak resident     %ld MB\n", bench::statusKb("VmHWM") / 1024);
    std::fflush(stdout);
}

void tagSheet(const Sizes& sizes) {
    const qint64 now = Clock::shared()->now().toSecsSinceEpoch();
    ProxyThread proxy([now, &sizes](test::CalendarProxyServer& server) {
        Json participants = Json::array();
        for (int i = 0; i < sizes.attendees; ++i) {
            participants.push_back(Json{{"email", "person" + std::to_string(i) + "@example.com"},
                                        {"name", "Person " + std::to_string(i)}});
        }
        server.grant(QStringLiteral("ada")).eventsByCalendar.insert(
            QStringLiteral("work"), Json::array({test::proxyEvent(QStringLiteral("all-hands"), QStringLiteral("All hands"),
                                                                  now + 60, now + 3600, Json{{"participants", participants}})}));
    });
    storeAccount({{QStringLiteral("work"), QStringLiteral("Work"), true}});
    CalendarService calendars(proxy.environment());
    bool refreshed = false;
    QCoro::Task<> refreshing = calendars.refresh();
    auto noting = refreshing.then([&] { refreshed = true; });
    spinUntil([&] { return refreshed; });
    if (calendars.events().empty()) qFatal("no event came");
    const CalendarEvent& event = calendars.events().front();

    QTemporaryDir audio;
    AudioPlaybackService playback(AudioPlaybackService::Options{audio.path(), audio.path(), std::make_shared<FakeAudioOutput>()});
    ReviewEnvironment environment;
    environment.playback = &playback;

    bench::resetPeak();
    bench::GuiStallMeter meter(10);
    const auto start = bench::SteadyClock::now();
    // The meeting as meeting detection makes it from the event.
    auto meeting = Meeting::create(event.title, event.startDate, MeetingType::inPersonMeeting, event.id, std::nullopt,
                                   event.attendeeNames());
    auto statement = Transcript::create(QStringLiteral("Tag me"), event.startDate, event.startDate.addSecs(10),
                                        AudioSource::microphone);
    SpeakerTagSheet sheet(statement, meeting, environment, QString());
    sheet.show();
    paintOnNextTurn(sheet);
    const double wall = bench::secondsSince(start);
    const double stall = meter.stopAndLongestMs();

    std::printf("Tag Speaker sheet, meeting made from an event with %d attendees\n", sizes.attendees);
    std::printf("  longest GUI gap   %.0f ms\n  wall              %.2f s\n", stall, wall);
    std::printf("  meeting attendees %lld\n  candidate rows    %lld\n", static_cast<long long>(meeting->attendeeNames().size()),
                static_cast<long long>(sheet.candidateTexts().size()));
    std::printf("  peak resident     %ld MB\n", bench::statusKb("VmHWM") / 1024);
    std::fflush(stdout);
    sheet.hide();
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settings;
    quorix::AppSettings::useStoreFile(settings.filePath(QStringLiteral("settings.ini")));
    quorix::Sizes sizes;
    if (argc > 1) sizes.calendars = std::atoi(argv[1]);
    if (argc > 2) sizes.longNameBytes = std::strtoull(argv[2], nullptr, 10);
    if (argc > 3) sizes.attendees = std::atoi(argv[3]);
    quorix::warmUp();
    quorix::calendarsPage(sizes);
    quorix::tagSheet(sizes);
    quorix::AppSettings::useStoreFile({});
    return 0;
}
