#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QCryptographicHash;

namespace quorix {

struct ModelDownloadRequest {
    QUrl url;                             // https, or http to a loopback host only
    QString destinationPath;              // the model file to create
    std::optional<QByteArray> sha256Hex;  // checked before the file is moved into place
};

// Fetches a model file into the user's data folder: streamed into a temporary file beside the
// destination, checked, then moved into place in one rename, so a partial or corrupt download never
// appears under the model's name. One download per call; runs on the thread that owns it.
class ModelDownloader : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(std::expected<QString, QString>)>;  // path or reason

    explicit ModelDownloader(QObject* parent = nullptr);
    ~ModelDownloader() override;

    // Starts the download; `done` is called once, on this object's thread, with the destination
    // path or the reason it failed. A refused address fails at once (still through `done`).
    void download(const ModelDownloadRequest& request, Completion done);

    // True for https addresses, and for http addresses of a loopback host.
    static bool isAllowedAddress(const QUrl& url);

signals:
    // Bytes received so far and the total (-1 while unknown).
    void progress(qint64 received, qint64 total);

private:
    void shutDown();
    void append(const QByteArray& bytes);
    void finish(std::expected<QString, QString> outcome);

    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QSaveFile> file_;
    std::unique_ptr<QCryptographicHash> hash_;
    ModelDownloadRequest request_;
    Completion done_;
    bool writeFailed_ = false;
};

// Renames a model file that cannot be read (cut short, damaged) to "<name>.damaged", replacing an
// older file of that name, so that no later load reads it again and the next load fetches it; logs
// the file, `reason` and where it went. False when it could not be moved.
bool setModelFileAside(const QString& path, const QString& reason);

}  // namespace quorix
