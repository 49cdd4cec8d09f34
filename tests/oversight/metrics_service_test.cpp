// The metrics log: its lines as the log shows them, CPU and memory read from /proc (a real one and
// a folder standing in for it), and the byte counts.
#include "oversight/metrics_service.h"

#include "oversight_test_support.h"
#include "support/core_application.h"
#include "support/message_capture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace quorix {
namespace {

TEST(FormatFileSize, DecimalUnitsAsFileManagersShowThem) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
        {1500, "1.5 KB"},         {99'949, "99.9 KB"},     {123'456, "123 KB"},      {999'999, "1 MB"},
        {1'500'000, "1.5 MB"},    {12'345'678'901, "12.3 GB"}, {2'000'000'000'000, "2 TB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(formatFileSize(bytes).toStdString(), expected) << bytes;
    }
}

// A folder laid out like /proc for this process.
class FakeProc {
public:
    FakeProc() { QDir().mkpath(dir.filePath(QStringLiteral("self"))); }
    void write(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(QStringLiteral("self/") + name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    QString root() const { return dir.path(); }
    QTemporaryDir dir;
};

MetricsSources recordingSources() {
    MetricsSources sources;
    sources.audioFileCount = [] { return qint64{12}; };
    sources.totalAudioSize = [] { return qint64{1'500'000}; };
    sources.isRecording = [] { return true; };
    sources.isInMeeting = [] { return false; };
    return sources;
}

TEST(MetricsLog, StartLogsAtOnceAndTheLineCarriesEveryFigure) {
    test::ensureCoreApplication();
    FakeProc proc;
    // The command name holds spaces and a parenthesis; utime 40 and stime 2 ticks.
    proc.write(QStringLiteral("stat"), "4242 (quorix (test) x) S 1 1 1 0 -1 4194304 10 0 0 0 40 2 0 0 20 0 3 0\n");
    proc.write(QStringLiteral("statm"), QByteArray::number(1000) + " " + QByteArray::number(64 * 1024 * 1024 / 4096 * 3) + " 10 1 0 5 0\n");
    POCMetricsService service(proc.root());
    service.setSources(recordingSources());
    test::MessageCapture log;
    service.start();
    ASSERT_GE(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].endsWith(QStringLiteral("POC metrics started")));
    const double expectedMB = static_cast<double>(64 * 1024 * 1024 / 4096 * 3) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
    EXPECT_EQ(log.lines()[1], QStringLiteral("com.quorix.app.metrics: CPU: 0.0% | Memory: %1MB | Audio: 12 files (1.5 MB) | "
                                             "Recording: true | Meeting: false")
                                  .arg(QString::asprintf("%.1f", expectedMB)));
    EXPECT_TRUE(service.hasTimer());
}

TEST(MetricsLog, AnUnreadableProcGivesZeroes) {
    test::ensureCoreApplication();
    POCMetricsService service(QStringLiteral("/nonexistent-proc"));
    test::MessageCapture log;
    service.logMetricsLine();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("CPU: 0.0% | Memory: 0.0MB | Audio: 0 files (0 bytes) | "
                                                       "Recording: false | Meeting: false")));
}

TEST(MetricsLog, TheSessionSummaryCountsWholeMinutesOfUptime) {
    test::ensureCoreApplication();
    test::ManualClockScope clock;
    POCMetricsService service(QStringLiteral("/nonexistent-proc"));
    clock.clock->advance(90 * 60 + 59);
    test::MessageCapture log;
    service.logSessionSummary();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].endsWith(QStringLiteral("=== SESSION SUMMARY === Uptime: 90 min | CPU: 0.0% | Memory: 0.0MB")));
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(MetricsLog, TwoSpinningThreadsReadFarAboveAnIdleProcess) {
    test::ensureCoreApplication();
    POCMetricsService service;
    EXPECT_GT(service.residentMemoryMB(), 1.0);

    service.processCPUPercent();
    QThread::msleep(500);
    const double idle = service.processCPUPercent();
    QElapsedTimer wall;
    wall.start();

    // Each thread spins until it has had half a second of processor time of its own, however busy
    // the machine is.
    std::atomic<double> sink{0};
    const auto spin = [&sink] {
        double x = 0;
        const double until = threadCpuSeconds() + 0.5;
        while (threadCpuSeconds() < until) x += 1;
        sink = sink + x;
    };
    std::thread first(spin);
    std::thread second(spin);
    first.join();
    second.join();
    const double busy = service.processCPUPercent();
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    EXPECT_LT(idle, 50.0);
    // The percentage is over wall time, which a loaded machine stretches; times the wall time it
    // must give back the second of processor time the two threads used.
    EXPECT_NEAR(busy / 100.0 * seconds, 1.0, 0.15) << "busy " << busy << "% over " << seconds << " s";
    if (seconds < 1.0) {
        EXPECT_GT(busy, 100.0) << "two cores were busy at once";
    }
}

}  // namespace
}  // namespace quorix
