// Showing one assistant reply of 64 KB to 1 MB in a conversation column 900 pixels wide: the reply
// is prose in paragraphs of about 400 characters with emphasis, code and links, and a few bullets.
// For each length it prints the longest time the GUI thread did not turn its event loop from the
// moment the row is made until its first paint (bench/support/gui_stall_meter.h, a 10-ms timer),
// that wall time, the labels and widgets the row made, the characters it shows and the peak
// resident memory. Run one length per process for the memory of that length alone:
//
//     build/bench/chat/chat_reply_bench 1024        (kilobytes; 64 256 1024 when none are given)
#include "chat/chat_message_row.h"
#include "chat/chat_surface.h"

#include "gui_stall_meter.h"
#include "process_measures.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace quorix {
namespace {

QString reply(qsizetype length) {
    const QString sentence = QStringLiteral("The **launch** moves to _Friday_; see [the notes](https://example.com/n) and run "
                                            "`make check` first. ");
    QString text;
    int paragraph = 0;
    while (text.size() < length) {
        if (++paragraph % 5 == 0) {
            text += QStringLiteral("- the first point to check\n- a second one, with `code`\n- and a third\n\n");
            continue;
        }
        for (int i = 0; i < 4; ++i) text += sentence;
        text += QStringLiteral("\n\n");
    }
    return text;
}

// Notes the first paint of the widget it watches.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void showReply(qsizetype kilobytes) {
    const QString text = reply(kilobytes * 1024);
    QScrollArea column;
    column.setWidgetResizable(true);
    column.resize(900, 700);
    column.show();
    PaintWatch shownColumn;
    column.viewport()->installEventFilter(&shownColumn);
    spinUntil([&] { return shownColumn.painted; });

    bench::resetPeak();
    PaintWatch watch;
    ChatMessageRow* row = nullptr;
    bench::GuiStallMeter meter(10);
    const auto start = bench::SteadyClock::now();
    QTimer::singleShot(0, &column, [&] {
        row = new ChatMessageRow(QStringLiteral("assistant"), text);
        row->bubble()->installEventFilter(&watch);
        column.setWidget(row);
    });
    spinUntil([&] { return watch.painted; });
    const double wall = bench::secondsSince(start);
    const double stall = meter.stopAndLongestMs();

    qsizetype shown = 0;
    for (QLabel* label : row->textLabels()) shown += label->text().size();
    std::printf("%7lld KB  stall %9.0f ms  wall %7.2f s  labels %5lld  widgets %5lld  label text %8lld  peak %6ld MB\n",
                static_cast<long long>(kilobytes), stall, wall, static_cast<long long>(row->textLabels().size()),
                static_cast<long long>(row->findChildren<QWidget*>().size()), static_cast<long long>(shown),
                bench::statusKb("VmHWM") / 1024);
    std::fflush(stdout);
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<qsizetype> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(QByteArray(argv[i]).toLongLong());
    if (sizes.empty()) sizes = {64, 256, 1024};
    for (const qsizetype kilobytes : sizes) quorix::showReply(kilobytes);
    return 0;
}
