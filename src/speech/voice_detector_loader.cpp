/*
 * Brings the voice-activity model into memory, from disk when the file is there and by way of a
 * download when it is not. The read runs on a pool thread and its outcome returns through a
 * mailbox bound to the context. When a file on disk fails to load and can be set aside, the same
 * request goes on to the download, so the caller hears of a failure only when that is exhausted.
 */
#include "speech/voice_detector_loader.h"

#include "core/app_paths.h"
#include "core/app_settings.h"
#include "engine/vad/silero_vad.h"
#include "core/main_thread_mailbox.h"
#include "speech/model_downloader.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace quorix {
namespace {

void loadOnWorker(QObject* context, const QString& path, std::function<void(VoiceDetectorLoad)> done) {
    // Made before the job starts, so the worker holds only the mailbox and never uses the context
    // pointer itself.
    auto mailbox = MainThreadMailbox::create(context);
    QThreadPool::globalInstance()->start([mailbox, path, done = std::move(done)] {
        auto loaded = SileroVad::load(path.toStdString());
        VoiceDetectorLoad outcome = loaded ? VoiceDetectorLoad(std::shared_ptr<const VoiceDetector>(std::move(*loaded)))
                                           : std::unexpected(QString::fromStdString(loaded.error().message));
        mailbox->post([done, outcome = std::move(outcome)] { done(outcome); });
    });
}

void fetchAndLoad(QObject* context, const QString& path, std::function<void(VoiceDetectorLoad)> done) {
    QString base = AppSettings::read(SettingsKeys::vadModelBaseURL);
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    auto* downloader = new ModelDownloader(context);
    downloader->download({QUrl(base + QLatin1String(kVoiceDetectorRemoteFile)), path, std::nullopt},
                         [context, downloader, done = std::move(done)](std::expected<QString, QString> fetched) {
                             // Deletion waits for the event loop, because the downloader may still
                             // be on the call stack that runs this callback.
                             downloader->deleteLater();
                             if (!fetched) {
                                 done(std::unexpected(QStringLiteral("the voice-activity model could not be "
                                                                     "downloaded: ") + fetched.error()));
                                 return;
                             }
                             // The caller's callback goes straight in: a fresh file that fails to
                             // load is reported, not fetched again, so the request cannot loop.
                             loadOnWorker(context, *fetched, done);
                         });
}

}  // namespace

QString speechModelsDirectory() { return QDir(AppPaths::dataDirectory()).filePath(QStringLiteral("Models")); }

void loadVoiceDetectorFromDataFolder(QObject* context, std::function<void(VoiceDetectorLoad)> done) {
    const QString path = QDir(speechModelsDirectory()).filePath(QLatin1String(kVoiceDetectorModelFile));
    if (!QFileInfo::exists(path)) return fetchAndLoad(context, path, std::move(done));
    // A file that cannot be read goes aside, so that this load fetches it again instead of every
    // later one reading it.
    loadOnWorker(context, path, [context, path, done = std::move(done)](VoiceDetectorLoad loaded) {
        // The file is moved only after a failed load, since a good one ends the test early. If it
        // cannot be moved, the first error goes to the caller and nothing is downloaded.
        if (loaded || !setModelFileAside(path, loaded.error())) return done(std::move(loaded));
        fetchAndLoad(context, path, done);
    });
}

}  // namespace quorix
