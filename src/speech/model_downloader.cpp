/*
 * Fetches one model file over the network, hashing each block as it is written to a temporary
 * file, and sets unreadable model files aside. download() stores the request and callback, then
 * network signals drive append() for each block and finish() at the end. Refusals, network errors,
 * aborts and successes all end in finish(), which alone commits or discards the file and calls the
 * callback. The request, file, hash and callback are members shared by these steps, so one
 * download must finish before the next starts.
 */
#include "speech/model_downloader.h"

#include "core/app_log.h"
#include "core/app_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

namespace quorix {
namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace

ModelDownloader::ModelDownloader(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)) {
    // The services that own downloaders live until the process ends, after the event loop and
    // its network threads are gone: a download still running at quit is cancelled (its partial
    // file discarded) and the network manager released while the application still exists.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &ModelDownloader::shutDown);
    }
}

void ModelDownloader::shutDown() {
    // abort() emits finished() synchronously, so finish() discards the partial file and answers
    // the callback before the manager is deleted. The null pointer then makes a later download()
    // fail instead of using a deleted manager.
    if (reply_) reply_->abort();
    delete network_;
    network_ = nullptr;
}

ModelDownloader::~ModelDownloader() {
    // Runs while the members are still alive, because the finished() handler that abort() triggers
    // uses the file, the hash and the callback.
    if (reply_) reply_->abort();
}

bool ModelDownloader::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

void ModelDownloader::download(const ModelDownloadRequest& request, Completion done) {
    request_ = request;
    done_ = std::move(done);
    writeFailed_ = false;
    // Reports through the event loop, so the callback never runs inside download() itself and the
    // caller can complete its own setup first.
    auto failLater = [this](const QString& reason) {
        QTimer::singleShot(0, this, [this, reason] { finish(std::unexpected(reason)); });
    };
    if (!isAllowedAddress(request.url)) {
        failLater(QStringLiteral("refused to download from %1: only https addresses are allowed")
                      .arg(request.url.toDisplayString()));
        return;
    }
    if (network_ == nullptr) {
        failLater(QStringLiteral("the application is quitting"));
        return;
    }
    const QString folder = QFileInfo(request.destinationPath).absolutePath();
    if (auto made = AppPaths::ensurePrivateDirectory(folder); !made) {
        failLater(made.error());
        return;
    }
    file_ = std::make_unique<QSaveFile>(request.destinationPath);
    hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    if (!file_->open(QIODevice::WriteOnly)) {
        failLater(file_->errorString());
        return;
    }

    QNetworkRequest networkRequest(request.url);
    // Follows redirects but not from https to http. A redirect from http to another http host
    // still passes this policy, which is why the finished handler checks the final address again.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(networkRequest);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        append(reply_->readAll());
    });
    connect(reply_, &QNetworkReply::downloadProgress, this, &ModelDownloader::progress);
    connect(reply_, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = reply_;
        reply->deleteLater();
        // Picks up bytes that arrived after the last readyRead(), so the file and the hash are
        // complete before finish() looks at them.
        append(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError) {
            finish(std::unexpected(reply->errorString()));
        } else if (status != 200) {
            finish(std::unexpected(QStringLiteral("the server answered %1").arg(status)));
        } else if (!isAllowedAddress(reply->url())) {
            finish(std::unexpected(QStringLiteral("the download was redirected to a refused address")));
        } else if (writeFailed_) {
            finish(std::unexpected(file_->errorString()));
        } else {
            finish(request_.destinationPath);
        }
    });
}

void ModelDownloader::append(const QByteArray& bytes) {
    if (bytes.isEmpty() || writeFailed_) return;
    hash_->addData(bytes);
    // After a short write the later blocks are skipped, and the failure is reported when the reply
    // finishes.
    if (file_->write(bytes) != bytes.size()) writeFailed_ = true;
}

void ModelDownloader::finish(std::expected<QString, QString> outcome) {
    // Success is only passed in after the hash was created, so hash_ is not null here. The
    // expected digest may have surrounding spaces and upper-case digits.
    if (outcome && request_.sha256Hex) {
        const QByteArray actual = hash_->result().toHex();
        if (actual.compare(request_.sha256Hex->trimmed(), Qt::CaseInsensitive) != 0) {
            outcome = std::unexpected(QStringLiteral("the downloaded file does not match its checksum"));
        }
    }
    if (file_) {
        if (outcome) {
            if (!file_->commit()) outcome = std::unexpected(file_->errorString());
        } else {
            // After cancelWriting(), commit() leaves a file already at the destination as it was.
            file_->cancelWriting();
            file_->commit();  // discards the temporary file
        }
        file_.reset();
    }
    hash_.reset();
    if (!outcome) {
        qCWarning(AppLog::transcription()).noquote() << "Model download failed:" << outcome.error();
    }
    // The callback is taken out of the member and called last, with file and hash already
    // released, so it can start another download from inside the call.
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
}

bool setModelFileAside(const QString& path, const QString& reason) {
    const QString aside = path + QStringLiteral(".damaged");
    // QFile::rename() does not overwrite, so an older file under the target name has to go first.
    QFile::remove(aside);
    const bool moved = QFile::rename(path, aside);
    qCCritical(AppLog::transcription()).noquote()
        << (moved ? QStringLiteral("Model file %1 cannot be read (%2); set aside as %3")
                        .arg(QFileInfo(path).fileName(), reason, QFileInfo(aside).fileName())
                  : QStringLiteral("Model file %1 cannot be read (%2) and could not be set aside")
                        .arg(QFileInfo(path).fileName(), reason));
    return moved;
}

}  // namespace quorix
