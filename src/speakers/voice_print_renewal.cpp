/*
 * Replaces voice prints made in another embedding space, in two phases that must keep their order:
 * statements are embedded again from their snippets, then speakers are rebuilt by reading those
 * saved embeddings back. On the object's thread, startIfDue() hands over to the coroutine run(),
 * which marks the voice library outdated and awaits renewVoicePrints() on a background worker. The
 * worker shares only the store and a stop token with the object, and saves block by block. The
 * space version is written after complete success alone, so a renewal cut short is still due at
 * the next start.
 */
#include "speakers/voice_print_renewal.h"

#include "capture/audio_file.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/app_settings.h"
#include "core/pool_task.h"
#include "core/settings_keys.h"
#include "engine/compute/foreground_work.h"
#include "engine/diarization/voice_embedder.h"
#include "engine/diarization/voice_embedding.h"
#include "meetings/voice_snippet_files.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/transcript.h"
#include "model/voice_embedding.h"
#include "speakers/background_priority.h"
#include "speakers/speaker_id_service.h"
#include "speakers/voice_snippet_writer.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

namespace quorix {

namespace {

using Failure = std::unexpected<VoicePrintRenewalError>;

// Statements embedded between two looks at live work (about 50 ms of work): while live
// transcription computes without pause, the renewal still moves on after each wait.
constexpr std::size_t kStatementsPerPiece = 10;

// Keeps just the store's text, which description() later returns unchanged.
Failure storeFailure(const StoreError& error) {
    return Failure(VoicePrintRenewalError{VoicePrintRenewalError::Kind::store, error.description()});
}

// The detail stays empty because description() has a fixed text for this kind.
Failure stopped() {
    return Failure(VoicePrintRenewalError{VoicePrintRenewalError::Kind::stopped, {}});
}

// The audio of the snippet a stored path names, or nothing when the path is refused or the file
// cannot be read.
std::optional<std::vector<float>> snippetAudio(const std::optional<QString>& storedPath, const QString& folder,
                                               const SnippetAudioReader& read) {
    if (!storedPath) return std::nullopt;
    // The path goes through resolve() before anything is opened. A refused path then ends like an
    // unreadable file: no audio, and so no new embedding for the statement.
    const std::optional<QString> path = VoiceSnippetFiles::resolve(*storedPath, folder);
    if (!path) return std::nullopt;
    return read(*path);
}

// One statement of a block as it was read, and what its embedding becomes.
struct Renewed {
    QUuid id;
    std::optional<QString> snippetPath;
    // The bytes as first read, kept to be compared with the row at save time; a difference means
    // another writer was there in between.
    QByteArray oldEmbedding;
    std::optional<QByteArray> newEmbedding;  // nothing: the embedding is removed
};

// The ids of the rows the descriptor selects, read without making objects.
template <class M>
std::expected<QList<QUuid>, StoreError> idsOf(ModelContext& context, const FetchDescriptor<M>& descriptor) {
    QList<QUuid> ids;
    // Field index 0 is taken as the id, so this template holds only for models whose first field
    // is their id.
    auto visited = context.visitValues(descriptor, {0}, [&](const QVariantList& values) {
        ids.append(values.at(0).toUuid());
        return true;
    });
    if (!visited) return std::unexpected(visited.error());
    return ids;
}

// Embeds the block's statements again and saves them; false when stopped.
std::expected<bool, StoreError> renewStatementBlock(ModelContext& context, const QList<QUuid>& block,
                                                    const QString& snippetsFolder, const SnippetAudioReader& readSnippet,
                                                    const VoiceEmbedder& embedder,
                                                    const std::stop_token& stop, std::atomic<std::size_t>& next,
                                                    std::size_t total, VoicePrintRenewalCounts& counts) {
    using TF = Transcript::Fields;
    std::vector<Renewed> renewed;
    {
        // The rows live only in this scope. The slow embedding below works on the copies in
        // `renewed`, not on fetched objects that may be out of date by the time of the save.
        const auto rows = context.fetch(FetchDescriptor<Transcript>(TF::id.in(block)));
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            const std::optional<QByteArray> data = row->speakerEmbeddingData();
            if (!data) continue;  // removed since the selection
            renewed.push_back({row->id(), row->snippetPath(), *data, std::nullopt});
        }
    }
    // The embeddings are computed outside any transaction: the store stays free for other writers.
    for (Renewed& statement : renewed) {
        // The counter runs on across blocks, so the looks fall at 0, 10, 20 and so on over the
        // whole renewal, the first one before any work. Rows skipped above never advance it, so it
        // can end below `total`.
        if (next.load(std::memory_order_relaxed) % kStatementsPerPiece == 0) {
            compute::yieldToForeground(0, stop, next, total);
        }
        // Asked after the wait, since the stop may have come during it. Returning here drops what
        // this block has computed so far; blocks saved earlier stay.
        if (stop.stop_requested()) return false;
        next.fetch_add(1, std::memory_order_relaxed);
        if (const auto audio = snippetAudio(statement.snippetPath, snippetsFolder, readSnippet)) {
            // When there is no audio or embed() gives nothing, newEmbedding stays empty, and the
            // save below turns that into a removal.
            if (const auto embedding = embedder.embed(*audio)) statement.newEmbedding = encodeEmbedding(*embedding);
        }
    }
    // Catches a stop that came while the last statement was being embedded, which the check inside
    // the loop no longer sees.
    if (stop.stop_requested()) return false;

    // What changed meanwhile was written by a live pass in today's space and stays.
    std::optional<StoreError> fetchFailure;
    // The callback can answer only true or false, so a failed fetch leaves its error in
    // fetchFailure. That is looked at before `saved`, so the caller gets the cause and not just
    // the outcome of the save.
    const auto saved = context.saveAfter([&] {
        // Read a second time, because the comparison below needs the rows as they are now, not as
        // they were before the embedding.
        const auto rows = context.fetch(FetchDescriptor<Transcript>(TF::id.in(block)));
        if (!rows) {
            fetchFailure = rows.error();
            return false;
        }
        for (const auto& row : *rows) {
            const auto it = std::ranges::find(renewed, row->id(), &Renewed::id);
            // A row is written only if both its path and its old bytes are unchanged. If its
            // embedding was removed meanwhile, for example, an empty optional is compared with the
            // old bytes, they differ, and the row is passed over without being counted.
            if (it == renewed.end() || row->snippetPath() != it->snippetPath ||
                row->speakerEmbeddingData() != std::optional<QByteArray>(it->oldEmbedding)) {
                continue;
            }
            row->setSpeakerEmbeddingData(it->newEmbedding);
            // Counted before the save is known to have worked. A failed save ends the whole
            // renewal with an error, and the counts are discarded with it.
            ++counts.statements;
            ++(it->newEmbedding ? counts.embeddedAgain : counts.cleared);
        }
        return true;
    });
    if (fetchFailure) return std::unexpected(*fetchFailure);
    if (!saved) return std::unexpected(saved.error());
    return true;
}

// Makes the block's speakers' samples again from their statements and saves them.
std::expected<void, StoreError> rebuildSpeakerBlock(ModelContext& context, const QList<QUuid>& block,
                                                    VoicePrintRenewalCounts& counts) {
    using TF = Transcript::Fields;
    std::optional<StoreError> failure;
    // One save covers the whole block: the embeddings are read and the samples written inside the
    // same callback, and a failure at one speaker returns false for all of them.
    const auto saved = context.saveAfter([&] {
        const auto speakers = context.fetch(FetchDescriptor<Speaker>(Speaker::Fields::id.in(block)));
        if (!speakers) {
            failure = speakers.error();
            return false;
        }
        for (const auto& speaker : *speakers) {
            // Gathered completely before the speaker is touched, so a failed read never leaves a
            // profile that was reset and only half filled.
            std::vector<QByteArray> embeddings;
            FetchDescriptor<Transcript> statements(TF::speaker.id() == speaker->id() && !TF::speakerEmbeddingData.isAbsent(),
                                                   {TF::startTime.ascending()});
            auto visited = context.visitValues(statements, {Transcript::kSpeakerEmbeddingData},
                                               [&](const QVariantList& values) {
                                                   embeddings.push_back(values.at(0).toByteArray());
                                                   return true;
                                               });
            if (!visited) {
                failure = visited.error();
                return false;
            }
            // The old samples must go first; otherwise appendSample() would add vectors of the new
            // space to a profile still holding those of the old one.
            speaker->resetVoiceProfile();
            for (const QByteArray& bytes : embeddings) {
                // Bytes that do not decode are skipped, and the speaker is rebuilt from the rest.
                if (const auto values = decodeEmbedding(bytes)) SpeakerIDService::appendSample(*values, *speaker);
            }
            ++counts.speakers;
            // Judged by what the profile holds afterwards, not by how many statements were found:
            // a speaker whose embeddings all failed to decode counts as cleared too.
            ++(speaker->embeddings().isEmpty() ? counts.speakersCleared : counts.speakersRebuilt);
        }
        return true;
    });
    if (failure) return std::unexpected(*failure);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

}  // namespace

std::optional<std::vector<float>> readSnippetAudio(const QString& path) {
    // Opened as a regular file only: a pipe in a snippet's place ends as "no readable snippet"
    // instead of holding the renewal (and the quit that waits for it) for good.
    auto file = openAudioFileForReading(path);
    // Nothing is resampled here: a file at another rate is treated like one that cannot be opened.
    if (!file || (*file)->sampleRate() != SegmentFileWriter::kSampleRate) return std::nullopt;
    // At 16 kHz a 12 s file has 192,000 frames, of which the first 160,000 are read.
    const std::int64_t frames = std::min<std::int64_t>((*file)->length(), VoiceSnippetWriter::kMaximumSamples);
    // A negative length must become 0 before the cast, or it would turn into an enormous unsigned
    // size.
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
    const auto read = (*file)->readFirstChannel(samples.data(), frames);
    if (!read) return std::nullopt;
    // Cut to what was really read; after a short read the zeros left at the end would otherwise
    // reach the embedder as silence.
    samples.resize(static_cast<std::size_t>(*read));
    return samples;
}

QString VoicePrintRenewalError::description() const {
    switch (kind) {
    case Kind::stopped:
        return QStringLiteral("stopped before its end");
    case Kind::store:
        return detail;
    }
    return detail;
}

std::expected<VoicePrintRenewalCounts, VoicePrintRenewalError> renewVoicePrints(
    ModelContainer& store, const QString& snippetsFolder, const std::stop_token& stop, int statementBlock,
    int speakerBlock, const SnippetAudioReader& readSnippet) {
    auto made = store.makeContext();
    if (!made) return storeFailure(made.error());
    ModelContext& context = **made;
    VoicePrintRenewalCounts counts;

    // The ids are listed once, before any change. Selecting block by block would go wrong, because
    // a cleared statement drops out of this selection and the rows after it would move up and be
    // missed.
    const auto statements =
        idsOf(context, FetchDescriptor<Transcript>(!Transcript::Fields::speakerEmbeddingData.isAbsent()));
    if (!statements) return storeFailure(statements.error());
    const VoiceEmbedder embedder;
    std::atomic<std::size_t> next = 0;
    const auto total = static_cast<std::size_t>(statements->size());
    // With 450 statements and blocks of 200 the starts are 0, 200 and 400, and the last block
    // holds 50. The lower limit of 1 matters for a block size of 0 or less, with which `start`
    // would never advance.
    for (qsizetype start = 0; start < statements->size(); start += std::max(1, statementBlock)) {
        const auto renewed = renewStatementBlock(context, statements->mid(start, std::max(1, statementBlock)),
                                                 snippetsFolder, readSnippet, embedder, stop, next, total, counts);
        if (!renewed) return storeFailure(renewed.error());
        if (!*renewed) return stopped();
    }

    // Takes all speakers, whether or not a statement of theirs changed, since their old samples
    // lie in the old space either way.
    const auto speakers = idsOf(context, FetchDescriptor<Speaker>());
    if (!speakers) return storeFailure(speakers.error());
    for (qsizetype start = 0; start < speakers->size(); start += std::max(1, speakerBlock)) {
        // Stopping here leaves some speakers rebuilt and others not. The next renewal goes through
        // both phases again from the beginning, so no progress has to be recorded.
        if (stop.stop_requested()) return stopped();
        if (auto rebuilt = rebuildSpeakerBlock(context, speakers->mid(start, std::max(1, speakerBlock)), counts);
            !rebuilt) {
            return storeFailure(rebuilt.error());
        }
    }
    return counts;
}

VoicePrintRenewal::VoicePrintRenewal(VoicePrintRenewalEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {}

// Does not wait for the worker. That is possible because the worker holds its own share of the
// store and copies of everything else, and run() checks for the object's end before using it
// again.
VoicePrintRenewal::~VoicePrintRenewal() {
    stop_.request_stop();
}

// Created on first use and never deleted, so its destructor does not run at exit; a running
// renewal has to be stopped through shutDown().
VoicePrintRenewal& VoicePrintRenewal::shared() {
    static VoicePrintRenewal* instance = new VoicePrintRenewal();
    return *instance;
}

// run() asks the environment for the voice library again after its wait, so an environment set
// during a renewal is the one used at its end.
void VoicePrintRenewal::configure(VoicePrintRenewalEnvironment environment) {
    environment_ = std::move(environment);
}

bool VoicePrintRenewal::isDue() {
    // Compares for difference, not for order: a missing setting and a higher stored version are
    // both due.
    return AppSettings::value(SettingsKeys::voicePrintSpaceVersion) != std::optional<int>(kVoiceSpaceVersion);
}

void VoicePrintRenewal::startIfDue() {
    if (isRunning_ || isShutDown_ || !isDue()) return;
    // Without a store nothing is marked or scheduled, so the renewal stays due until a later call
    // finds one.
    std::shared_ptr<ModelContainer> store = environment_.container ? environment_.container() : nullptr;
    if (!store) return;
    QString folder = environment_.snippetsFolder ? environment_.snippetsFolder() : AppPaths::voiceSnippetsDirectory();
    run(std::move(store), std::move(folder));  // runs on its own; shutDown() or the destructor stops it
}

void VoicePrintRenewal::shutDown() {
    // Needed besides the stop request: a stop source cannot be reset, so a later run would start
    // with a token already stopped.
    isShutDown_ = true;
    stop_.request_stop();
}

void VoicePrintRenewal::setRunning(bool running) {
    if (isRunning_ == running) return;
    isRunning_ = running;
    emit isRunningChanged();
}

// Runs on the caller's thread up to the co_await, so isRunning_ is already set when startIfDue()
// returns and a second call is turned away. The parameters are taken by value because the
// coroutine outlives the call.
QCoro::Task<> VoicePrintRenewal::run(std::shared_ptr<ModelContainer> store, QString snippetsFolder) {
    QPointer<VoicePrintRenewal> self(this);
    setRunning(true);
    // Until the prints are all made again, matching against them could only go wrong.
    if (SpeakerIDService* speakers = environment_.speakers ? environment_.speakers() : nullptr) {
        speakers->setPrintsOutdated(true);
    }
    const std::optional<int> stored = AppSettings::value(SettingsKeys::voicePrintSpaceVersion);
    qCInfo(AppLog::speaker()).noquote()
        << QStringLiteral("Voice prints made again: stored space %1, this build's space %2")
               .arg(stored ? QString::number(*stored) : QStringLiteral("none"))
               .arg(kVoiceSpaceVersion);
    QElapsedTimer timer;
    timer.start();
    using Outcome = std::expected<VoicePrintRenewalCounts, VoicePrintRenewalError>;
    // Like the attribution pass, at background priority: the cores stay live transcription's.
    SnippetAudioReader readSnippet = environment_.readSnippet ? environment_.readSnippet : readSnippetAudio;
    QFuture<Outcome> running = runAtBackgroundPriority(
        [store, folder = std::move(snippetsFolder), readSnippet = std::move(readSnippet), stop = stop_.get_token()]() -> Outcome {
            // An exception becomes an ordinary failure, so the coroutine still gets to
            // setRunning(false) and finished().
            try {
                return renewVoicePrints(*store, folder, stop, kRenewalStatementBlock, kRenewalSpeakerBlock, readSnippet);
            } catch (const std::exception& error) {
                return std::unexpected(VoicePrintRenewalError{VoicePrintRenewalError::Kind::store,
                                                              QString::fromUtf8(error.what())});
            }
        });
    const Outcome outcome = co_await running;
    // The object may have been destroyed during the wait; no member may be used before this check.
    if (!self) co_return;
    if (outcome) {
        AppSettings::setValue(SettingsKeys::voicePrintSpaceVersion, kVoiceSpaceVersion);
        if (SpeakerIDService* speakers = environment_.speakers ? environment_.speakers() : nullptr) {
            // The cache is reloaded before the outdated mark is lifted, so matching does not
            // resume on the old prints.
            speakers->reloadSpeakerCache();
            speakers->setPrintsOutdated(false);
        }
        const VoicePrintRenewalCounts& counts = *outcome;
        qCInfo(AppLog::speaker()).noquote()
            << QStringLiteral("Voice prints made again in %1 s: %2 statements (%3 embedded again, %4 cleared), "
                              "%5 speakers (%6 rebuilt, %7 cleared)")
                   .arg(QString::number(static_cast<double>(timer.elapsed()) / 1000.0, 'f', 1))
                   .arg(counts.statements)
                   .arg(counts.embeddedAgain)
                   .arg(counts.cleared)
                   .arg(counts.speakers)
                   .arg(counts.speakersRebuilt)
                   .arg(counts.speakersCleared);
    } else if (outcome.error().kind == VoicePrintRenewalError::Kind::stopped) {
        // As after a failure, the voice library stays marked outdated: only the success branch
        // lifts the mark.
        qCInfo(AppLog::speaker()) << "Voice prints not all made again before quit: the next launch goes on";
    } else {
        qCCritical(AppLog::speaker()).noquote()
            << QStringLiteral("Voice prints could not be made again: %1").arg(outcome.error().description());
    }
    // Cleared before finished() is emitted, so a receiver can already start another renewal.
    setRunning(false);
    emit finished(outcome.has_value());
}

}  // namespace quorix
