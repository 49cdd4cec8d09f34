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
// meeting consolidation to merge the last 24 hours. The start-up and daily passes remove the
// segment files last written more than 30 days ago, each with its sidecar, that audio recovery is
// done with (it listed them, found no speech left to transcribe, and they are not in the
// protected set). When recovery cannot tell, no segment is removed. State lives on the main thread; listings, sums and removals run on
// worker threads. Timers fire from Clock::shared() through tick().
class AudioCleanupService : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 totalAudioSize READ totalAudioSize NOTIFY totalAudioSizeChanged)
    Q_PROPERTY(qint64 audioFileCount READ audioFileCount NOTIFY audioFileCountChanged)

public:
    static constexpr double kStatisticsInterval = 60.0;
    static constexpr qint64 kConsolidationWindowSeconds = 86400;
    static constexpr int kSnippetAgeLimitDays = 30;
    static constexpr int kSegmentAgeLimitDays = 30;

    // Merges the meeting fragments between the two instants (set by the app when a main model
    // context exists; absent, the daily pass skips consolidation).
    using ConsolidationHook = std::function<void(const QDateTime& from, const QDateTime& to)>;

    // The segment files (paths) that audio recovery has listed and has nothing left to do with, or
    // nothing when it cannot tell (set by the app; absent, the daily pass removes no segment).
    using FinishedSegmentsQuery = std::function<QCoro::Task<std::optional<QSet<QString>>>()>;

    static AudioCleanupService& shared();
    AudioCleanupService(QString audioDirectory, QString snippetDirectory, QObject* parent = nullptr);

    void setConsolidationHook(ConsolidationHook hook);
    void setFinishedSegmentsQuery(FinishedSegmentsQuery query);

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
    // Removes from `folder` the segment files named in `finished` whose last write is more than
    // `days` calendar days before now, each with its sidecar; the number of segments removed.
    static int deleteFinishedSegments(const QString& folder, const QSet<QString>& finished, int days);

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
    // The daily pass's removal of old segments; how many went (0 when recovery cannot tell).
    QCoro::Task<int> removeFinishedSegments();

    QString audioDirectory_;
    QString snippetDirectory_;
    qint64 totalAudioSize_ = 0;
    // Raised by every listing of the folder; a listing that ends after a later one began is dropped.
    quint64 listingGeneration_ = 0;
    qint64 audioFileCount_ = 0;
    QSet<QString> protectedFileURLs_;
    std::optional<QDateTime> cleanupTimer_;
    std::vector<std::shared_ptr<Timer>> timers_;
    ConsolidationHook consolidation_;
    FinishedSegmentsQuery finishedSegments_;
    QTimer ticker_;
};

}  // namespace quorix
