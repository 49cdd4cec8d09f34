#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

// The figures of a metrics line that come from other services; the app binds them.
struct MetricsSources {
    std::function<qint64()> audioFileCount;
    std::function<qint64()> totalAudioSize;  // bytes
    std::function<bool()> isRecording;
    std::function<bool()> isInMeeting;
};

// Bytes in decimal units as file managers show them: "0 bytes", "1 byte", "999 bytes", "1 KB",
// "1.5 MB", "12.3 GB" (one decimal below 100 of a unit, none from 100 on).
QString formatFileSize(qint64 bytes);

// Writes one line of resource figures to the "metrics" log every 60 s (CPU %, resident memory,
// audio files and their size, recording and meeting flags) and a session summary at quit. CPU and
// memory come from /proc/self/stat and /proc/self/statm (an unreadable /proc gives 0). One
// process-wide instance on the main thread.
class POCMetricsService : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 60'000;

    static POCMetricsService& shared();

    // `procRoot` is the /proc folder to read ("/proc" in the application).
    explicit POCMetricsService(QString procRoot = QStringLiteral("/proc"), QObject* parent = nullptr);
    void setSources(MetricsSources sources);

    void start();
    void stopTimer();
    void logMetricsLine();
    void logSessionSummary();
    // The process's CPU use in percent since the previous reading (since creation for the first);
    // above 100 with several busy cores.
    double processCPUPercent();
    // Resident memory in MB (2^20 bytes); 0 when it cannot be read.
    double residentMemoryMB() const;
    bool hasTimer() const { return metricsTimer_ != nullptr; }

private:
    std::optional<qint64> cpuTicks() const;

    QString procRoot_;
    MetricsSources sources_;
    std::unique_ptr<QTimer> metricsTimer_;
    QDateTime startTime_;
    QElapsedTimer wall_;
    qint64 lastWallNs_ = 0;
    std::optional<qint64> lastTicks_;
};

}  // namespace quorix
