#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace quorix {

class ModelDownloader;
class TranscriptionService;

// Switches the on-device speech model when the user picks another one on the AI page. A model
// already in the models folder is stored under "whisperModel" and loaded at once (the default
// compute mode, then TranscriptionService::initialize()). A missing one is downloaded first, with
// progress; only a complete download is stored and loaded, so a failed one leaves the setting and
// the loaded model as they were and says why in errorMessage(). One instance for the process, so
// a download goes on while the user visits other pages. Main thread.
class WhisperModelSwitch : public QObject {
    Q_OBJECT
public:
    static WhisperModelSwitch& shared();

    // `modelsFolder` empty: speechModelsDirectory(); `transcription` null: the shared service.
    explicit WhisperModelSwitch(QString modelsFolder = {}, TranscriptionService* transcription = nullptr,
                                QObject* parent = nullptr);
    ~WhisperModelSwitch() override;

    // Starts using the model with this raw identifier. The model stored now, or one being
    // downloaded already, changes nothing; an identifier outside the catalogue is ignored. A new
    // choice during a download cancels that download.
    void choose(const QString& rawModel);

    // The model being downloaded, if any, and the bytes so far (total -1 while unknown).
    std::optional<QString> downloadingModel() const { return downloading_; }
    qint64 receivedBytes() const { return received_; }
    qint64 totalBytes() const { return total_; }
    // The last failed download's message; cleared by the next choice.
    std::optional<QString> errorMessage() const { return errorMessage_; }
    // The raw identifiers of the catalogue's models whose file is in the models folder, as the
    // last look found them (a finished download adds its model).
    const QSet<QString>& modelsOnDisk() const { return modelsOnDisk_; }
    // Looks in the models folder on the pool; changed() follows when the answer differs.
    void lookForModelsOnDisk();

signals:
    // Any of the values above changed, or a model was stored.
    void changed();

private:
    void apply(const QString& rawModel);
    void finishDownload(const QString& rawModel, const std::optional<QString>& failure);
    TranscriptionService& transcription() const;

    QString modelsFolder_;
    TranscriptionService* transcription_;
    QPointer<ModelDownloader> downloader_;
    std::optional<QString> downloading_;
    qint64 received_ = 0;
    qint64 total_ = -1;
    std::optional<QString> errorMessage_;
    QSet<QString> modelsOnDisk_;
};

}  // namespace quorix
