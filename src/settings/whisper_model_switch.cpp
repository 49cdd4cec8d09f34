/*
 * Switches the Whisper model: a file already on disk is applied at once, otherwise it is
 * downloaded first and applied when it arrives. The stored setting changes only in apply(), so a
 * failed or abandoned download leaves the current model in use. One download counts at a time, and
 * a new choice replaces it. Listeners follow progress, errors and the set of files found through
 * the changed signal.
 */
#include "settings/whisper_model_switch.h"

#include "core/app_config.h"
#include "core/app_log.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "engine/whisper/model_catalog.h"
#include "settings/settings_store.h"
#include "speech/model_downloader.h"
#include "speech/transcription_service.h"
#include "speech/voice_detector_loader.h"
#include "speech/whisper_model_names.h"
#include "speech/whisper_speech_engine.h"

#include <QDir>
#include <QFileInfo>

namespace quorix {
namespace {

QString modelLabel(const QString& raw) {
    const auto model = AppConfig::whisperModelFromRawValue(raw);
    // An unknown raw value still has to fit the error sentence, which then reads "keeps using the
    // current model".
    return model ? whisperModelDisplayName(*model) : QStringLiteral("current");
}

}  // namespace

WhisperModelSwitch& WhisperModelSwitch::shared() {
    // Allocated once and never deleted, so it does not take part in the destruction of statics at
    // exit.
    static auto* instance = new WhisperModelSwitch();
    return *instance;
}

WhisperModelSwitch::WhisperModelSwitch(QString modelsFolder, TranscriptionService* transcription, QObject* parent)
    : QObject(parent),
      modelsFolder_(modelsFolder.isEmpty() ? speechModelsDirectory() : std::move(modelsFolder)),
      transcription_(transcription) {}

WhisperModelSwitch::~WhisperModelSwitch() { delete downloader_; }

void WhisperModelSwitch::lookForModelsOnDisk() {
    QList<std::pair<QString, QString>> candidates;  // raw identifier, file path
    for (const AppConfig::WhisperModel model : AppConfig::allWhisperModels()) {
        const QString raw = AppConfig::rawValue(model);
        if (const auto fileName = whisper::modelFileNameFor(raw.toStdString())) {
            candidates.append({raw, QDir(modelsFolder_).filePath(QString::fromStdString(*fileName))});
        }
    }
    // The file checks run on the pool with a copied list and touch no member. The continuation has
    // this object as its context, so modelsOnDisk_ is changed on this object's own thread.
    runOnPool([candidates] {
        QSet<QString> found;
        for (const auto& [raw, path] : candidates) {
            if (QFileInfo(path).isFile()) found.insert(raw);
        }
        return found;
    }).then(this, [this](const QSet<QString>& found) {
        if (found == modelsOnDisk_) return;
        modelsOnDisk_ = found;
        emit changed();
    });
}

TranscriptionService& WhisperModelSwitch::transcription() const {
    return transcription_ ? *transcription_ : TranscriptionService::shared();
}

void WhisperModelSwitch::choose(const QString& rawModel) {
    if (!AppConfig::whisperModelFromRawValue(rawModel)) return;
    if (downloading_ == rawModel) return;
    // Choosing the model in use does nothing when idle, but during a download it goes on, because
    // it then means that the download should be given up.
    if (!downloading_ && rawModel == SettingsStore::whisperModelRaw()) return;
    const auto fileName = whisper::modelFileNameFor(rawModel.toStdString());
    if (!fileName) return;

    delete downloader_;
    downloading_.reset();
    errorMessage_.reset();
    const QString path = QDir(modelsFolder_).filePath(QString::fromStdString(*fileName));
    // With model A in use and B downloading, choosing A ends here: the download is dropped,
    // listeners are told, and apply() is skipped because A is already the stored choice. A
    // different model whose file exists is applied without a download.
    if (rawModel == SettingsStore::whisperModelRaw() || QFileInfo::exists(path)) {
        emit changed();
        if (rawModel != SettingsStore::whisperModelRaw()) apply(rawModel);
        return;
    }

    QString base = AppSettings::read(SettingsKeys::whisperModelBaseURL);
    if (base.isEmpty()) base = SettingsKeys::whisperModelBaseURL.defaultValue;
    // The file name is appended directly, so without the slash "models" and "a.bin" would join to
    // "modelsa.bin".
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    downloading_ = rawModel;
    received_ = 0;
    // The total stays at -1 until the first progress report replaces it.
    total_ = -1;
    qCInfo(AppLog::transcription()).noquote() << "Downloading the Whisper model chosen in settings:" << rawModel;
    auto* downloader = new ModelDownloader(this);
    // Set before download() starts, since the completion handler compares against it to tell
    // whether it still belongs to the current download.
    downloader_ = downloader;
    connect(downloader, &ModelDownloader::progress, this, [this](qint64 received, qint64 total) {
        received_ = received;
        total_ = total;
        emit changed();
    });
    emit changed();
    downloader->download({QUrl(base + QString::fromStdString(*fileName)), path, std::nullopt},
                         [this, downloader, rawModel](std::expected<QString, QString> fetched) {
                             // Deletion is deferred because this handler is called by the
                             // downloader itself. A completion from a downloader that has since
                             // been replaced is ignored, so it cannot switch to a model the user
                             // moved away from.
                             downloader->deleteLater();
                             if (downloader_ != downloader) return;
                             downloader_ = nullptr;
                             finishDownload(rawModel, fetched ? std::nullopt : std::optional(fetched.error()));
                         });
}

void WhisperModelSwitch::finishDownload(const QString& rawModel, const std::optional<QString>& failure) {
    downloading_.reset();
    if (failure) {
        errorMessage_ = QStringLiteral("Couldn't download the Whisper %1 model: %2. Quorix keeps using the %3 model.")
                            .arg(modelLabel(rawModel), *failure, modelLabel(SettingsStore::whisperModelRaw()));
        emit changed();
        return;
    }
    // Recorded directly, so listeners see the new file as present without another look at the
    // disk.
    modelsOnDisk_.insert(rawModel);
    emit changed();
    apply(rawModel);
}

void WhisperModelSwitch::apply(const QString& rawModel) {
    // Stored before the signal, so a listener that reads the setting gets the new model. Loading
    // is started last, after the compute mode has been set.
    SettingsStore::setWhisperModelRaw(rawModel);
    emit changed();
    qCInfo(AppLog::transcription()).noquote() << "Loading the Whisper model chosen in settings:" << rawModel;
    TranscriptionService& service = transcription();
    service.setComputeMode(WhisperComputeMode::neuralEngine);
    service.initialize();
}

}  // namespace quorix
