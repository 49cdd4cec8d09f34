// The Connections page showing a tool's check that came back with a user name of 7.5 MB (an
// integration's reply stays under the 8-MB cap): the longest time the GUI thread did not turn its
// event loop from the moment the check's outcome is set until the first paint of what it shows
// (bench/support/gui_stall_meter.h, a 10-ms timer), that wall time, the characters the "Connected
// as" line holds and the peak resident memory. It reads the keyring at start, so run it under
// scripts/lib/with-test-components:
//
//     scripts/lib/with-test-components build/bench/settings/connections_page_bench [kilobytes]
#include "core/app_settings.h"
#include "integrations/integration_service.h"
#include "settings/connections_page.h"
#include "settings/settings_pages.h"
#include "settings/settings_view.h"
#include "shell/qx_label.h"

#include "gui_stall_meter.h"
#include "process_measures.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace quorix {
namespace {

void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void showName(qsizetype kilobytes) {
    QTemporaryDir folder;
    AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
    registerSettingsPage(AppTab::connections, buildConnectionsPage);
    IntegrationService integrations;
    SettingsView view(AppTab::connections, SettingsEnvironment{&integrations, nullptr, nullptr});
    view.resize(760, 2000);  // every card in sight
    view.show();
    spinUntil([&] { return view.hasFinishedAppearanceTask(); });
    IntegrationCard* card = qobject_cast<ConnectionsPage*>(view.pageContent())->card(IntegrationPlatform::linear);

    QString name;
    name.reserve(kilobytes * 1024);
    while (name.size() < kilobytes * 1024) name += QStringLiteral("Grace Hopper ");
    bench::resetPeak();
    bool shown = false;
    bench::GuiStallMeter meter(10);
    const auto start = bench::SteadyClock::now();
    QTimer::singleShot(0, &view, [&] {
        view.state().setVerifyStatus(IntegrationPlatform::linear, VerifyStatus::verified({name, {}, {}, {}, {}}));
    });
    spinUntil([&] { return card->detail() != nullptr && card->detail()->isVisible(); });
    // The layout the new line asks for runs on the next turns; then the page is painted.
    QTimer::singleShot(0, &view, [&] {
        QCoreApplication::sendPostedEvents();
        (void)view.grab();
        shown = true;
    });
    spinUntil([&] { return shown; });
    const double wall = bench::secondsSince(start);
    const double stall = meter.stopAndLongestMs();
    const auto* who = card->detail()->findChild<QxLabel*>(QStringLiteral("connectedAs"));
    std::printf("%7lld KB name  stall %9.0f ms  wall %7.2f s  \"Connected as\" line %8lld characters  peak %6ld MB\n",
                static_cast<long long>(kilobytes), stall, wall, static_cast<long long>(who ? who->text().size() : -1),
                bench::statusKb("VmHWM") / 1024);
    std::fflush(stdout);
    AppSettings::useStoreFile({});
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorix::showName(argc > 1 ? QByteArray(argv[1]).toLongLong() : 7680);
    return 0;
}
