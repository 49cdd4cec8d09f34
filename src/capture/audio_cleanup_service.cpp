#include "capture/audio_cleanup_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/clock.h"
#include "core/pool_task.h"
#include "core/regular_file.h"
#include "capture/file_dates.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorix {

namespace {

struct Listing {
    bool ok = false;
    QString error;
    qint64 count = 0;
    qint64 totalSize = 0;
};

Listing listFolder(const QString& folder) {
    Listing listing;
    const QDir dir(folder);
    if (!dir.exists()) {
        listing.error = QStringLiteral("The folder “%1” doesn’t exist.").arg(QFileInfo(folder).fileName());
        return listing;
    }
    if (!QFileInfo(folder).isReadable()) {
        listing.error = QStringLiteral("The folder “%1” can’t be read.").arg(QFileInfo(folder).fileName());
        return listing;
    }
    const QFileInfoList entries = regularFilesIn(folder);
    listing.ok = true;
    listing.count = entries.size();
    for (const QFileInfo& entry : entries) {
        listing.totalSize += entry.size();
    }
    return listing;
}

}  // namespace

AudioCleanupService& AudioCleanupService::shared() {
    static auto* service = new AudioCleanupService(QDir(AppPaths::dataDirectory()).filePath(QStringLiteral("Audio")),
                                                   AppPaths::voiceSnippetsDirectory());
    return *service;
}

AudioCleanupService::AudioCleanupService(QString audioDirectory, QString snippetDirectory, QObject* parent)
    : QObject(parent), audioDirectory_(std::move(audioDirectory)), snippetDirectory_(std::move(snippetDirectory)) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &AudioCleanupService::tick);
}

void AudioCleanupService::setConsolidationHook(ConsolidationHook hook) { consolidation_ = std::move(hook); }

void AudioCleanupService::setFinishedSegmentsQuery(FinishedSegmentsQuery query) { finishedSegments_ = std::move(query); }

void AudioCleanupService::setProtectedFileURLs(QSet<QString> urls) {
    if (urls != protectedFileURLs_) {
        protectedFileURLs_ = std::move(urls);
        emit protectedFileURLsChanged();
    }
}

void AudioCleanupService::start() {
    scheduleDailyCleanup();
    QPointer<AudioCleanupService> self(this);
    runStartupTask();
    auto statistics = std::make_shared<Timer>();
    statistics->due = Clock::shared()->now().addMSecs(static_cast<qint64>(kStatisticsInterval * 1000));
    statistics->repeating = true;
    statistics->fire = [self] {
        if (self) self->refreshStats();
    };
    timers_.push_back(statistics);
    ticker_.start();
}

void AudioCleanupService::scheduleDailyCleanup() {
    const int hour = AppSettings::read(SettingsKeys::audioDeleteTime);
    if (hour < 0 || hour > 23) {
        return;
    }
    const QDateTime current = Clock::shared()->now();
    const QDateTime local = current.toLocalTime();
    // The hour on a given day; on a day whose clocks jump over it, the first instant after the jump.
    const auto occurrence = [hour](const QDate& day) {
        const QDateTime at(day, QTime(hour, 0, 0), Qt::LocalTime);
        return at.isValid() ? at : QDateTime(day.addDays(-1), QTime(hour, 0, 0), Qt::LocalTime).addDays(1);
    };
    QDateTime target = occurrence(local.date());
    if (target.isValid() && target <= current) {
        target = occurrence(local.date().addDays(1));
    }
    if (!target.isValid()) {
        return;
    }
    auto timer = std::make_shared<Timer>();
    timer->due = target.toUTC();
    QPointer<AudioCleanupService> self(this);
    timer->fire = [self] {
        if (self) self->runDailyPassAndRearm();
    };
    timers_.push_back(timer);
    cleanupTimer_ = timer->due;
}

QCoro::Task<void> AudioCleanupService::runStartupTask() {
    QPointer<AudioCleanupService> self(this);
    auto startup = startupCleanup();
    co_await startup;
    if (!self) co_return;
    // Also at launch: a computer that is off at the daily hour would otherwise never reach it.
    auto removing = removeFinishedSegments();
    const int removed = co_await removing;
    if (!self) co_return;
    if (removed > 0) {
        qCInfo(AppLog::cleanup()).noquote()
            << QStringLiteral("Removed %1 transcribed segment(s) older than %2 days").arg(removed).arg(kSegmentAgeLimitDays);
    }
    auto sweep = cleanupOldVoiceSnippets();
    co_await sweep;
    if (!self) co_return;
    auto stats = refreshStats();
    co_await stats;
}

QCoro::Task<void> AudioCleanupService::runDailyPassAndRearm() {
    QPointer<AudioCleanupService> self(this);
    auto daily = runDailyCleanup();
    co_await daily;
    if (self) {
        scheduleDailyCleanup();
    }
}

QCoro::Task<void> AudioCleanupService::runDailyCleanup() {
    QPointer<AudioCleanupService> self(this);
    const QDateTime current = Clock::shared()->now();
    if (consolidation_) {
        consolidation_(current.addSecs(-kConsolidationWindowSeconds), current);
    }
    auto removing = removeFinishedSegments();
    const int removed = co_await removing;
    if (!self) co_return;
    const QString folder = audioDirectory_;
    QFuture<Listing> listed = runOnPool([folder] { return listFolder(folder); });
    const Listing listing = co_await listed;
    if (!self) co_return;
    if (!listing.ok) {
        qCCritical(AppLog::cleanup()).noquote() << "Error:" << listing.error;
        co_return;
    }
    qCInfo(AppLog::cleanup()).noquote()
        << QStringLiteral("Audio maintenance: removed %1 transcribed segment(s) older than %2 days; kept %3 files")
               .arg(removed)
               .arg(kSegmentAgeLimitDays)
               .arg(listing.count);
    auto stats = refreshStats();
    co_await stats;
}

QCoro::Task<int> AudioCleanupService::removeFinishedSegments() {
    if (!finishedSegments_) {
        co_return 0;
    }
    QPointer<AudioCleanupService> self(this);
    auto asking = finishedSegments_();
    const std::optional<QSet<QString>> finished = co_await asking;
    if (!self) co_return 0;
    if (!finished) {
        qCWarning(AppLog::cleanup()) << "Old segments kept: audio recovery could not tell which are transcribed";
        co_return 0;
    }
    // Compared by name: recovery and maintenance may spell the folder differently. A segment
    // recovery protects stays whatever the scan said.
    QSet<QString> names;
    for (const QString& path : *finished) names.insert(QFileInfo(path).fileName());
    for (const QString& path : std::as_const(protectedFileURLs_)) names.remove(QFileInfo(path).fileName());
    const QString folder = audioDirectory_;
    QFuture<int> removed = runOnPool([folder, names] { return deleteFinishedSegments(folder, names, kSegmentAgeLimitDays); });
    co_return co_await removed;
}

QCoro::Task<void> AudioCleanupService::startupCleanup() {
    const QString folder = audioDirectory_;
    QFuture<Listing> listed = runOnPool([folder] { return listFolder(folder); });
    const Listing listing = co_await listed;
    if (!listing.ok) {
        qCCritical(AppLog::cleanup()).noquote() << "Error during startup cleanup:" << listing.error;
    } else {
        qCInfo(AppLog::cleanup()) << "Startup audio check: old segments are removed by the daily pass";
    }
}

QCoro::Task<void> AudioCleanupService::cleanupOldVoiceSnippets() {
    if (snippetDirectory_.isEmpty()) {
        co_return;
    }
    const QString folder = snippetDirectory_;
    QFuture<int> swept = runOnPool([folder] { return deleteOldFiles(folder, kSnippetAgeLimitDays); });
    const int removed = co_await swept;
    if (removed >= 1) {
        qCInfo(AppLog::cleanup()).noquote()
            << QStringLiteral("Deleted %1 voice snippets older than %2 days").arg(removed).arg(kSnippetAgeLimitDays);
    }
}

QCoro::Task<void> AudioCleanupService::refreshStats() {
    QPointer<AudioCleanupService> self(this);
    const QString folder = audioDirectory_;
    const quint64 generation = ++listingGeneration_;
    QFuture<Listing> listed = runOnPool([folder] { return listFolder(folder); });
    const Listing listing = co_await listed;
    // A listing begun earlier may end later and would put older figures back.
    if (!self || !listing.ok || generation != listingGeneration_) {
        co_return;
    }
    if (audioFileCount_ != listing.count) {
        audioFileCount_ = listing.count;
        emit audioFileCountChanged();
    }
    if (totalAudioSize_ != listing.totalSize) {
        totalAudioSize_ = listing.totalSize;
        emit totalAudioSizeChanged();
    }
}

int AudioCleanupService::deleteOldFiles(const QString& folder, int days) {
    const QDir dir(folder);
    if (!dir.exists()) {
        return 0;
    }
    const QDateTime cutoff = Clock::shared()->now().toLocalTime().addDays(-days);
    int removed = 0;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const std::optional<QDateTime> created = fileCreationDate(entry.filePath());
        if (!created) {
            continue;
        }
        if (*created < cutoff) {
            const bool ok = entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
            if (ok) {
                ++removed;
            }
        }
    }
    return removed;
}

int AudioCleanupService::deleteFinishedSegments(const QString& folder, const QSet<QString>& finished, int days) {
    const QDir dir(folder);
    const QDateTime cutoff = Clock::shared()->now().toLocalTime().addDays(-days);
    int removed = 0;
    for (const QString& name : finished) {
        const QFileInfo segment(dir.filePath(name));
        const bool isSegment = segment.suffix().compare(QLatin1String("caf"), Qt::CaseInsensitive) == 0 &&
                               (name.startsWith(QLatin1String("microphone_")) || name.startsWith(QLatin1String("systemAudio_")));
        if (!isSegment || !segment.isFile()) {
            continue;
        }
        const QDateTime written = segment.lastModified();
        if (!written.isValid() || written >= cutoff) {
            continue;
        }
        // The sidecar first: a sidecar without its segment is never read, a segment without its
        // sidecar still is.
        const QString sidecar = dir.filePath(segment.completeBaseName() + QStringLiteral(".json"));
        if (QFile::exists(sidecar) && !QFile::remove(sidecar)) {
            qCWarning(AppLog::cleanup()).noquote() << QStringLiteral("Could not remove the sidecar of %1").arg(name);
            continue;
        }
        if (QFile::remove(segment.filePath())) {
            ++removed;
        } else {
            qCWarning(AppLog::cleanup()).noquote() << QStringLiteral("Could not remove %1").arg(name);
        }
    }
    return removed;
}

void AudioCleanupService::tick() {
    const QDateTime current = Clock::shared()->now();
    // Fire what is due, oldest first; a repeating timer fires once per tick and moves on.
    std::vector<std::shared_ptr<Timer>> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if ((*it)->due <= current) {
            due.push_back(*it);
            if ((*it)->repeating) {
                (*it)->due = (*it)->due.addMSecs(static_cast<qint64>(kStatisticsInterval * 1000));
                ++it;
            } else {
                it = timers_.erase(it);
            }
        } else {
            ++it;
        }
    }
    for (const auto& timer : due) {
        timer->fire();
    }
}

std::vector<QDateTime> AudioCleanupService::armedDailyPasses() const {
    std::vector<QDateTime> passes;
    for (const auto& timer : timers_) {
        if (!timer->repeating) {
            passes.push_back(timer->due);
        }
    }
    return passes;
}

}  // namespace quorix
