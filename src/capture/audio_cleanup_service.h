#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorix {

// Looks after the recorded audio on disk: keeps the audio folder's entry count and size current
// (every 60 s), runs a start-up pass, sweeps voice snippets created more than 30 days ago, and
// runs a daily pass at the hour of the setting SettingsKeys::audioDeleteTime (default 0, local midnight) that first asks
// meeting consolidation to merge the last 24 hours. Automatic deletion of segments is paused:
// no pass removes a segment or a sidecar. State lives on the main thread; listings, sums and
// removals run on worker threads. Timers fire from Clock::shared() through tick().
class AudioCleanupService : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 totalAudioSize READ totalAudioSize NOTIFY totalAudioSizeChanged)
    Q_PROPERTY(qint64 audioFileCount READ audioFileCount NOTIFY audioFileCountChanged)

public:
    static constexpr double kStatisticsInterval = 60.0;
    static constexpr qint64 kConsolidationWindowSeconds = 86400;
    static constexpr int kSnippetAgeLimitDays = 30;

    // Merges the meeting fragments between the two instants (set by the app when a main model
    // context exists; absent, the daily pass skips consolidation).
    using ConsolidationHook = std::function<void(const QDateTime& from, const QDateTime& to)>;

    static AudioCleanupService& shared();
    AudioCleanupService(QString audioDirectory, QString snippetDirectory, QObject* parent = nullptr);

    void setConsolidationHook(ConsolidationHook hook);

    void start();
    void scheduleDailyCleanup();
    QCoro::Task<void> runDailyCleanup();
    QCoro::Task<void> startupCleanup();
    QCoro::Task<void> cleanupOldVoiceSnippets();
    QCoro::Task<void> refreshStats();
    // Fires the timers that are due on the clock (a QTimer calls it every second).
    void tick();

    // Removes the entries of `folder` created more than `days` calendar days before now; the count.
    static int deleteOldFiles(const QString& folder, int days);

    qint64 totalAudioSize() const { return totalAudioSize_; }
    qint64 audioFileCount() const { return audioFileCount_; }
    const QSet<QString>& protectedFileURLs() const { return protectedFileURLs_; }
    void setProtectedFileURLs(QSet<QString> urls);
    // The times of the armed daily passes (normally one).
    std::vector<QDateTime> armedDailyPasses() const;

signals:
    void totalAudioSizeChanged();
    void audioFileCountChanged();
    void protectedFileURLsChanged();

private:
    struct Timer {
        QDateTime due;
        bool repeating = false;
        std::function<void()> fire;
    };

    QCoro::Task<void> runStartupTask();
    QCoro::Task<void> runDailyPassAndRearm();

    QString audioDirectory_;
    QString snippetDirectory_;
    qint64 totalAudioSize_ = 0;
    qint64 audioFileCount_ = 0;
    QSet<QString> protectedFileURLs_;
    std::optional<QDateTime> cleanupTimer_;
    std::vector<std::shared_ptr<Timer>> timers_;
    ConsolidationHook consolidation_;
    QTimer ticker_;
};

}  // namespace quorix
