// The Meetings page over a stored meeting whose title is megabytes long (a calendar event's title,
// kept whole): for each step (showing the page twice, opening the meeting, opening the delete
// confirmation) the longest time the GUI thread did not turn its event loop until the step's first
// paint (bench/support/gui_stall_meter.h, a 10-ms timer), that wall time, the characters the step's
// widget holds of the title and the peak resident memory.
//
//     build/bench/review/meetings_long_title_bench [kilobytes]
#include "core/app_settings.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "model/meeting.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "platform/audio/fake_audio_output.h"
#include "review/audio_playback_service.h"
#include "review/meeting_history_view.h"
#include "review/meeting_summary_view.h"
#include "speakers/speaker_id_service.h"

#include "gui_stall_meter.h"
#include "process_measures.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace quorix {
namespace {

void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The longest text any label under `root` holds.
qsizetype longestLabel(const QWidget* root) {
    qsizetype longest = 0;
    for (const QLabel* label : root->findChildren<QLabel*>()) longest = std::max(longest, label->text().size());
    return longest;
}

// Runs `step` on the next turn of the event loop, waits until `shown()` gives the widget it
// brought up, paints that widget once and prints the figures.
void measure(const char* name, const std::function<void()>& step, const std::function<QWidget*()>& shown) {
    bench::resetPeak();
    bench::GuiStallMeter meter(10);
    const auto start = bench::SteadyClock::now();
    QTimer::singleShot(0, step);
    spinUntil([&] { return shown() != nullptr && shown()->isVisible(); });
    bool painted = false;
    QTimer::singleShot(0, [&] {
        QCoreApplication::sendPostedEvents();
        (void)shown()->grab();
        painted = true;
    });
    spinUntil([&] { return painted; });
    const double wall = bench::secondsSince(start);
    const double stall = meter.stopAndLongestMs();
    std::printf("%-22s stall %9.0f ms  wall %7.2f s  longest label %8lld characters  peak %6ld MB\n", name, stall, wall,
                static_cast<long long>(longestLabel(shown())), bench::statusKb("VmHWM") / 1024);
    std::fflush(stdout);
}

void showTitle(qsizetype kilobytes) {
    QTemporaryDir folder;
    AppSettings::useStoreFile(folder.filePath(QStringLiteral("settings.ini")));
    auto container = *ModelContainer::open({.storePath = folder.filePath(QStringLiteral("Quorix.store"))});
    auto context = container->mainContext();
    QString title;
    title.reserve(kilobytes * 1024);
    while (title.size() < kilobytes * 1024) title += QStringLiteral("Quarterly board sync ");
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    auto meeting = Meeting::create(title, start, MeetingType::virtualMeeting, QStringLiteral("event-1"), std::nullopt,
                                   {QStringLiteral("Ana"), QStringLiteral("Ben")});
    meeting->setEndTime(start.addSecs(1800));
    meeting->setProcessingStatusRaw(QStringLiteral("ready"));
    context->insert(meeting);
    (void)context->save();
    title.clear();

    IntelligenceEnvironment intelligence;
    intelligence.mainContext = [container] { return container->mainContext(); };
    SummarizationService summaries(intelligence);
    SpeakerIDService speakers(SpeakerEnvironment{[container] { return container; }});
    AudioPlaybackService playback(
        AudioPlaybackService::Options{folder.path(), folder.path(), std::make_shared<FakeAudioOutput>()});
    MeetingConsolidationService consolidation;
    ReviewEnvironment environment;
    environment.context = context;
    environment.summaries = &summaries;
    environment.speakers = &speakers;
    environment.playback = &playback;
    environment.consolidation = &consolidation;

    std::printf("%lld KB title\n", static_cast<long long>(kilobytes));
    std::unique_ptr<MeetingHistoryView> page;
    // The first showing also pays for what any first page does (fonts, styles); the second is
    // what each later visit of the page costs.
    for (const char* name : {"show the page (first)", "show the page again"}) {
        page.reset();
        measure(
            name,
            [&] {
                page = std::make_unique<MeetingHistoryView>(environment);
                page->resize(1000, 650);
                page->show();
            },
            [&]() -> QWidget* { return page.get(); });
    }
    measure(
        "open the meeting", [&] { page->select(meeting); }, [&]() -> QWidget* { return page->detail(); });
    measure(
        "open the delete box", [&] { page->confirmDeletion(meeting); }, [&]() -> QWidget* { return page->alert(); });
    page.reset();
    AppSettings::useStoreFile({});
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quorix::showTitle(argc > 1 ? QByteArray(argv[1]).toLongLong() : 5632);
    return 0;
}
