#pragma once

#include "core/main_thread_mailbox.h"
#include "speech/transcript_markdown.h"

#include <QObject>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace quorix {

class Meeting;

// Why an export failed; `message()` is what the settings page shows.
struct TranscriptDiskError {
    enum class Kind { writeFailed, encodingFailed };
    Kind kind = Kind::writeFailed;
    QString underlying;  // writeFailed: what went wrong

    static TranscriptDiskError writeFailed(QString underlying) { return {Kind::writeFailed, std::move(underlying)}; }
    static TranscriptDiskError encodingFailed() { return {Kind::encodingFailed, {}}; }
    // "Could not write the transcript file: …" or "Could not encode the transcript as text."
    QString message() const;
};

// Writes a summarised meeting's transcript as Markdown into the folder the user chose (settings
// "saveTranscriptsToDisk" and "transcriptsDiskPath"), one file per meeting, atomically. The document
// is built on the main thread; the folder and file work runs on a worker thread. Main thread only.
class TranscriptDiskService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    static TranscriptDiskService& shared();
    explicit TranscriptDiskService(MarkdownDateFormat format = {}, QObject* parent = nullptr);
    ~TranscriptDiskService() override;

    // Exports the meeting when exporting is on; returns before the file is written.
    void writeTranscriptFile(const Meeting& meeting);

    QString markdown(const Meeting& meeting) const { return transcriptMarkdown(meeting, format_); }
    QString fileName(const Meeting& meeting) const { return transcriptFileName(meeting, format_); }

    // Creates the folder (with its parents) and replaces folder/fileName with the document in one
    // rename. The folder must be an absolute path and the name must stay inside it; an existing
    // symbolic link under that name is not followed. Any thread.
    static std::expected<void, TranscriptDiskError> writeMarkdown(const QString& document, const QString& fileName,
                                                                  const QString& folder);

    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    // The settings page clears the last failure when the user picks a new folder.
    void clearErrorMessage() { setErrorMessage(std::nullopt); }

signals:
    void errorMessageChanged();
    // An export attempt has ended (written or failed); for views and tests.
    void exportFinished(bool written);

private:
    void setErrorMessage(const std::optional<QString>& message);

    MarkdownDateFormat format_;
    std::shared_ptr<MainThreadMailbox> mailbox_;
    std::optional<QString> errorMessage_;
};

}  // namespace quorix
