/*
 * Measures this process's CPU and memory from procfs and logs them periodically and in a summary;
 * the periodic line adds audio and meeting figures supplied by callbacks. CPU use is a difference
 * between two readings, so the ticks and wall time of the last reading are shared state, and each
 * call to processCPUPercent() moves that baseline for the next caller. Memory is read afresh each
 * time. Sources that are not bound count as 0 or false.
 */
#include "oversight/metrics_service.h"

#include "core/app_log.h"
#include "core/clock.h"

#include <QFile>

#include <unistd.h>

namespace quorix {

namespace {

QString oneDecimal(double value) { return QString::asprintf("%.1f", value); }

QString boolWord(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// An unreadable file gives an empty array, which the callers' checks turn into "no reading".
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(4096);
}

}  // namespace

QString formatFileSize(qint64 bytes) {
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.95 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // 12,345,678 bytes reaches this point as 12.345678 MB and prints as "12.3 MB"; 123,456,789
    // bytes prints as "123 MB".
    QString number = value < 100 ? QString::asprintf("%.1f", value) : QString::asprintf("%.0f", value);
    if (number.endsWith(QLatin1String(".0"))) number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

POCMetricsService& POCMetricsService::shared() {
    static POCMetricsService* service = new POCMetricsService();
    return *service;
}

POCMetricsService::POCMetricsService(QString procRoot, QObject* parent)
    : QObject(parent), procRoot_(std::move(procRoot)), startTime_(Clock::shared()->now()) {
    // The first reading is taken here so that the first percentage has a baseline; the initial
    // lastWallNs_ of 0 matches the timer's start.
    wall_.start();
    lastTicks_ = cpuTicks();
}

void POCMetricsService::setSources(MetricsSources sources) { sources_ = std::move(sources); }

void POCMetricsService::start() {
    qCInfo(AppLog::metrics()) << "POC metrics started";
    // Logged at once, since the timer's first line comes only after a full interval.
    logMetricsLine();
    // Assigning a new timer destroys an earlier one, so a second start() does not double the
    // lines.
    metricsTimer_ = std::make_unique<QTimer>();
    metricsTimer_->setInterval(kIntervalMs);
    connect(metricsTimer_.get(), &QTimer::timeout, this, &POCMetricsService::logMetricsLine);
    metricsTimer_->start();
}

void POCMetricsService::stopTimer() { metricsTimer_.reset(); }

std::optional<qint64> POCMetricsService::cpuTicks() const {
    const QByteArray stat = readSmallFile(procRoot_ + QStringLiteral("/self/stat"));
    // The command name is in parentheses and may hold spaces: fields are counted after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // Skipping ") " makes index 0 field 3, so utime (14) is at index 11 and stime (15) at index
    // 12.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state is field 3, utime field 14 and stime field 15 (1-based, whole line).
    if (fields.size() < 13) return std::nullopt;
    bool okUser = false;
    bool okSystem = false;
    const qint64 user = fields[11].toLongLong(&okUser);
    const qint64 system = fields[12].toLongLong(&okSystem);
    if (!okUser || !okSystem) return std::nullopt;
    return user + system;
}

double POCMetricsService::processCPUPercent() {
    const std::optional<qint64> ticks = cpuTicks();
    const qint64 wallNs = wall_.nsecsElapsed();
    double percent = 0;
    // 150 ticks at 100 per second are 1.5 CPU seconds; over 60 s that gives 2.5%.
    if (ticks && lastTicks_ && wallNs > lastWallNs_) {
        const double cpuSeconds = static_cast<double>(*ticks - *lastTicks_) / static_cast<double>(sysconf(_SC_CLK_TCK));
        percent = cpuSeconds / (static_cast<double>(wallNs - lastWallNs_) / 1e9) * 100.0;
    }
    // A failed reading is stored too, so the next call also gives 0 and only sets a new baseline.
    lastTicks_ = ticks;
    lastWallNs_ = wallNs;
    return std::max(0.0, percent);
}

double POCMetricsService::residentMemoryMB() const {
    const QList<QByteArray> fields = readSmallFile(procRoot_ + QStringLiteral("/self/statm")).trimmed().split(' ');
    if (fields.size() < 2) return 0;
    bool ok = false;
    const qint64 pages = fields[1].toLongLong(&ok);
    if (!ok) return 0;
    // With 4,096-byte pages, 25,600 resident pages come to 100 MB.
    return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void POCMetricsService::logMetricsLine() {
    const double cpu = processCPUPercent();
    const double memory = residentMemoryMB();
    const qint64 files = sources_.audioFileCount ? sources_.audioFileCount() : 0;
    const qint64 bytes = sources_.totalAudioSize ? sources_.totalAudioSize() : 0;
    const bool recording = sources_.isRecording && sources_.isRecording();
    const bool meeting = sources_.isInMeeting && sources_.isInMeeting();
    qCInfo(AppLog::metrics()).noquote()
        << QStringLiteral("CPU: %1% | Memory: %2MB | Audio: %3 files (%4) | Recording: %5 | Meeting: %6")
               .arg(oneDecimal(cpu), oneDecimal(memory))
               .arg(files)
               .arg(formatFileSize(bytes), boolWord(recording), boolWord(meeting));
}

void POCMetricsService::logSessionSummary() {
    const qint64 minutes = static_cast<qint64>(secondsBetween(startTime_, Clock::shared()->now()) / 60.0);
    // Covers the time since the last metrics line or other reading, not the whole session.
    const double cpu = processCPUPercent();
    const double memory = residentMemoryMB();
    qCInfo(AppLog::metrics()).noquote()
        << QStringLiteral("=== SESSION SUMMARY === Uptime: %1 min | CPU: %2% | Memory: %3MB")
               .arg(minutes)
               .arg(oneDecimal(cpu), oneDecimal(memory));
}

}  // namespace quorix
