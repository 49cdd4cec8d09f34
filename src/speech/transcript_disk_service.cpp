/*
 * Exports a meeting's transcript to a Markdown file without blocking the main thread. The text and
 * file name are built first on the calling thread, then a pool thread checks the target and writes
 * it, and the outcome comes back through a mailbox to update the error message and emit the
 * finished signal. The worker is handed finished strings, so it does not touch the meeting.
 */
#include "speech/transcript_disk_service.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/error_reporter.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QThreadPool>

namespace quorix {

QString TranscriptDiskError::message() const {
    if (kind == Kind::encodingFailed) return QStringLiteral("Could not encode the transcript as text.");
    return QStringLiteral("Could not write the transcript file: ") + underlying;
}

TranscriptDiskService& TranscriptDiskService::shared() {
    // The instance is created on first use and never deleted, so its destructor does not run
    // during static destruction at exit.
    static TranscriptDiskService* instance = new TranscriptDiskService();
    return *instance;
}

TranscriptDiskService::TranscriptDiskService(MarkdownDateFormat format, QObject* parent)
    : QObject(parent), format_(std::move(format)), mailbox_(MainThreadMailbox::create(this)) {}

// A worker can still own the mailbox through its shared pointer after the service is gone, so it
// has to be closed explicitly.
TranscriptDiskService::~TranscriptDiskService() { mailbox_->close(); }

void TranscriptDiskService::writeTranscriptFile(const Meeting& meeting) {
    if (!AppSettings::read(SettingsKeys::saveTranscriptsToDisk)) return;
    const QString folder = AppSettings::read(SettingsKeys::transcriptsDiskPath);
    // With exporting off or no folder chosen the method returns before any work starts, and
    // exportFinished is not emitted.
    if (folder.isEmpty()) {
        setErrorMessage(QStringLiteral("“Save transcripts to disk” is on, but no folder is chosen."));
        qCCritical(AppLog::exporting()) << "Transcript disk save enabled but no folder set";
        return;
    }
    // Both strings are built before the worker starts because they read the meeting's store
    // objects, which belong to the main thread.
    const QString document = markdown(meeting);
    const QString name = fileName(meeting);
    QThreadPool::globalInstance()->start([document, name, folder, mailbox = mailbox_, this] {
        const auto written = writeMarkdown(document, name, folder);
        if (written) {
            qCInfo(AppLog::exporting()).noquote() << "Wrote transcript file" << AppLog::privateValue(name);
        } else {
            const QString message = written.error().message();
            qCCritical(AppLog::exporting()).noquote() << "Transcript disk write failed:" << message;
            reportError({QStringLiteral("TranscriptDiskError"), static_cast<qint64>(written.error().kind), message},
                        QStringLiteral("export.transcript"));
        }
        mailbox->post([this, written] {
            // A successful export also clears the message left by an earlier failure.
            setErrorMessage(written ? std::nullopt : std::optional<QString>(written.error().message()));
            emit exportFinished(written.has_value());
        });
    });
}

std::expected<void, TranscriptDiskError> TranscriptDiskService::writeMarkdown(const QString& document,
                                                                              const QString& fileName,
                                                                              const QString& folder) {
    // A relative path would be resolved against the process's working directory, which is not a
    // folder the user chose.
    if (!QDir::isAbsolutePath(folder)) {
        return std::unexpected(TranscriptDiskError::writeFailed(QStringLiteral("the folder is not an absolute path")));
    }
    // The cleaned form is needed for the comparison further down: "/a/b/../c/" becomes "/a/c", the
    // form in which absolutePath() gives the parent folder.
    const QString cleanFolder = QDir::cleanPath(folder);
    // The name is checked before mkpath, so a refused name leaves no new folder behind.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QLatin1Char('/')) || fileName.contains(QChar(0))) {
        return std::unexpected(TranscriptDiskError::writeFailed(QStringLiteral("the file name would leave the folder")));
    }
    if (!QDir().mkpath(cleanFolder) || !QFileInfo(cleanFolder).isDir()) {
        return std::unexpected(TranscriptDiskError::writeFailed(QStringLiteral("the folder could not be created")));
    }
    const QString path = QDir(cleanFolder).filePath(fileName);
    if (QFileInfo(path).absolutePath() != cleanFolder) {
        return std::unexpected(TranscriptDiskError::writeFailed(QStringLiteral("the file name would leave the folder")));
    }
    if (QFileInfo(path).isSymLink()) {
        return std::unexpected(TranscriptDiskError::writeFailed(QStringLiteral("a symbolic link has the file's name")));
    }
    // Stateless makes half a surrogate pair at the end of the text count as an error at once
    // instead of being held back for a next call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    // encode() returns an object that converts only when it is assigned; spelling out QByteArray
    // makes that happen here, before hasError() is read.
    const QByteArray bytes = encoder.encode(document);
    if (encoder.hasError()) return std::unexpected(TranscriptDiskError::encodingFailed());
    if (auto written = writeFileAtomically(path, bytes); !written) {
        return std::unexpected(TranscriptDiskError::writeFailed(written.error()));
    }
    return {};
}

void TranscriptDiskService::setErrorMessage(const std::optional<QString>& message) {
    // Setting the same message again emits nothing, so bound views update only on a real change.
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

}  // namespace quorix
