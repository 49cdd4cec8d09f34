/*
 * Writes a statement's audio into a uniquely named snippet file and removes such files again. The
 * stored path that writeSnippet() returns has a fixed prefix instead of the real folder, so
 * deleteSnippet() needs the folder passed in to find the file.
 */
#include "speakers/voice_snippet_writer.h"

#include "capture/audio_file.h"
#include "core/app_log.h"
#include "meetings/voice_snippet_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace quorix::VoiceSnippetWriter {

namespace {

const QString kStoredPrefix = QStringLiteral("Quorix/VoiceSnippets/");

void logFailure(const QString& error) {
    qCCritical(AppLog::vad()).noquote() << QStringLiteral("Failed to save voice snippet: %1").arg(error);
}

}  // namespace

QString newSnippetFileName(AudioSource source) {
    return QStringLiteral("%1_%2_snippet.caf")
        .arg(rawValue(source), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

std::optional<QString> writeSnippet(std::span<const float> samples, AudioSource source, const QString& snippetsDirectory) {
    if (snippetsDirectory.isEmpty()) return std::nullopt;
    QDir().mkpath(snippetsDirectory);  // a failure shows in the write below
    const auto kept = samples.first(std::min<std::size_t>(samples.size(), kMaximumSamples));
    // At 16 kHz, 15,999 samples are refused and 16,000 accepted; of 200,000 the first 160,000 are
    // kept.
    if (kept.size() < static_cast<std::size_t>(kMinimumSamples)) return std::nullopt;
    const QString name = newSnippetFileName(source);
    auto file = SegmentFileWriter::createExclusive(QDir(snippetsDirectory).filePath(name));
    if (!file) {
        logFailure(file.error());
        return std::nullopt;
    }
    if (auto written = (*file)->write(kept); !written) {
        logFailure(written.error());  // the half-written file is left to the sweep of old snippets
        return std::nullopt;
    }
    return kStoredPrefix + name;
}

std::expected<void, DeletionError> deleteSnippet(const QString& relativePath, const QString& snippetsDirectory) {
    // Checked before the path, so a missing folder is reported as such and not as an invalid path.
    if (snippetsDirectory.isEmpty()) return std::unexpected(DeletionError{DeletionErrorKind::missingApplicationSupport, {}});
    const auto file = VoiceSnippetFiles::resolve(relativePath, snippetsDirectory);
    if (!file) return std::unexpected(DeletionError{DeletionErrorKind::invalidPath, {}});
    const QFileInfo info(*file);
    // exists() follows links and is false for a link whose target is gone. The second test lets
    // such a link be removed instead of passing for a missing file.
    if (!info.exists() && !info.isSymLink()) return {};
    QFile snippet(*file);
    if (!snippet.remove()) return std::unexpected(DeletionError{DeletionErrorKind::fileSystem, snippet.errorString()});
    return {};
}

}  // namespace quorix::VoiceSnippetWriter
