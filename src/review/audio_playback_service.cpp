/*
 * Plays the audio of one transcript at a time. play() stops what went before, gives the request a
 * fresh identifier and starts the prepare() coroutine. That obtains a clip cut from the recorded
 * segments or else falls back to the saved snippet, opens it through startPlayer() on another
 * thread, and hands the running player to the service. After each wait, prepare() checks that its
 * request is still the current one, because stop() or another play() may have run meanwhile.
 * stop() is the common way back to idle, and the setters emit signals only on a real change.
 */
#include "review/audio_playback_service.h"

#include "capture/audio_segment_windows.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/pool_task.h"
#include "core/regular_file.h"
#include "meetings/voice_snippet_files.h"
#include "model/fetch_descriptor.h"
#include "model/model_context.h"
#include "model/transcript.h"
#include "platform/audio/pulse_audio_output.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace quorix {

namespace {

const QString kNoAudio = QStringLiteral("Audio no longer available");
const QString kCannotStart = QStringLiteral("Audio playback could not start.");
const QString kPartial = QStringLiteral("Only part of this recording is available.");

// The result is ignored on purpose of cleanup only: a clip that could not be removed stays for a
// later sweepOldClips().
void removeQuietly(const QString& path) { QFile::remove(path); }

}  // namespace

QString description(SnippetError error) {
    switch (error) {
    case SnippetError::shared:
        return QStringLiteral("This saved clip is shared by different statements and cannot be matched reliably.");
    case SnippetError::unverified: return QStringLiteral("This saved clip could not be matched to its transcript.");
    }
    // Covers a value outside the cases above. With no default label, a compiler can warn when a
    // new enumerator lacks a case.
    return QStringLiteral("This saved clip could not be matched to its transcript.");
}

AudioPlaybackService& AudioPlaybackService::shared() {
    // Created on first use and not deleted afterwards, so the destructor does not run for this
    // instance. The sweep comes first, before the service can have made clips of its own.
    static AudioPlaybackService* instance = [] {
        sweepOldClips(AudioPlaybackClipBuilder::clipDirectory(), kClipSweepAgeSeconds);
        return new AudioPlaybackService(Options{AppPaths::audioDirectory(), AppPaths::voiceSnippetsDirectory(),
                                                std::make_shared<PulseAudioOutput>()});
    }();
    return *instance;
}

AudioPlaybackService::AudioPlaybackService(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), unavailableMessage_(kNoAudio) {
    // One opening at a time: the sound-server connection is made by one thread at once.
    opener_.setMaxThreadCount(1);
    // A due time is noticed up to about 100 ms late. updateTimer() runs the ticker only while
    // something is pending.
    ticker_.setInterval(100);
    connect(&ticker_, &QTimer::timeout, this, &AudioPlaybackService::tick);
}

// This also cancels a preparation under way; when its coroutine resumes, it sees the cancellation
// and deletes its clip.
AudioPlaybackService::~AudioPlaybackService() { stop(); }

void AudioPlaybackService::sweepOldClips(const QString& folder, double ageSeconds) {
    const QDateTime now = Clock::shared()->now();
    for (const QFileInfo& entry : regularFilesIn(folder, {QStringLiteral("*.caf")})) {
        // Age counts from the last change to the file, and a clip exactly at the limit is kept.
        if (secondsBetween(entry.lastModified(), now) > ageSeconds) {
            removeQuietly(entry.filePath());
        }
    }
}

void AudioPlaybackService::play(const std::shared_ptr<Transcript>& transcript) {
    if (!transcript) {
        return;
    }
    const QUuid id = transcript->id();
    // Asking again for the same transcript means stop, both while it plays and while it is still
    // being prepared.
    if (playingTranscriptID_ == id || preparingTranscriptID_ == id) {
        stop();
        return;
    }
    // This must come before the new request is set up: stop() clears requestID_ and cancels
    // preparation_, so a later call would end the new request. It leaves the unavailable mark
    // alone, hence the separate reset.
    stop();
    setUnavailable(std::nullopt);
    Request request;
    request.requestID = QUuid::createUuid();
    request.transcript = transcript;
    request.transcriptID = id;
    request.source = transcript->audioSource();
    request.start = transcript->startTime();
    request.end = transcript->endTime();
    request.audioFolder = options_.audioDirectory;
    request.cancellation = std::make_shared<Cancellation>();
    requestID_ = request.requestID;
    preparation_ = request.cancellation;
    // Set before prepare() is called, because a QCoro task starts running at once. An early
    // failure can then clear the mark again; in the reverse order the mark would outlast the
    // request.
    setPreparing(id);
    prepare(std::move(request));
}

// The request is taken by value so that it lives in the coroutine across the waits, after play()
// has returned. Its failures go through fail(), while a cancelled or outdated request ends without
// a message.
QCoro::Task<void> AudioPlaybackService::prepare(Request request) {
    QPointer<AudioPlaybackService> self(this);
    // The coroutine keeps its own copy of the function: the service may be gone when it resumes.
    const PrepareOriginal prepareOriginal = options_.prepareOriginal;
    auto preparation = prepareOriginal(request.source, request.start, request.end, request.audioFolder,
                                       request.cancellation);
    auto prepared = co_await std::move(preparation);
    // From here the coroutine owns the clip file. Every early return deletes it through the guard
    // below, until ownership passes to temporaryClipURL_ at the end and the optional is reset. The
    // optional is declared before the guard because the guard reads it on the way out.
    std::optional<QString> clipToDelete;
    if (prepared && *prepared) {
        clipToDelete = (*prepared)->url;
    }
    auto deleteClip = qScopeGuard([&clipToDelete] {
        if (clipToDelete) removeQuietly(*clipToDelete);
    });
    // `self` is tested first, since requestID_ cannot be read once the service is gone. The
    // identifier differs when another play() has taken over, and is empty after stop().
    if (!self || request.cancellation->isCancelled() || requestID_ != request.requestID) {
        co_return;
    }
    if (!prepared) {
        if (prepared.error().kind != ClipFailure::Kind::cancelled) {
            fail(request.requestID, request.transcriptID, prepared.error().description());
        }
        co_return;
    }
    // A statement deleted while its audio was prepared: nothing to play, nothing to show.
    const auto context = request.transcript->modelContext();
    bool deleted = request.transcript->isDeleted();
    // Only a successful count of 0 means deleted. Without a context, or when the count fails,
    // playback goes on.
    if (!deleted && context) {
        FetchDescriptor<Transcript> byID(Transcript::Fields::id == request.transcriptID);
        byID.fetchLimit = 1;
        const auto count = context->fetchCount(byID);
        deleted = count && *count == 0;
    }
    if (deleted) {
        // Ends the preparing state without marking the transcript unavailable, as fail() would.
        stop();
        co_return;
    }

    const std::optional<Clip> clip = *prepared;
    QString audio;
    std::optional<double> limit;
    // An empty clip is no failure: the recorded segments had nothing for this span, so the saved
    // snippet is tried.
    if (clip) {
        audio = clip->url;
    } else {
        auto snippet = snippetURL(*request.transcript);
        if (!snippet) {
            fail(request.requestID, request.transcriptID, snippet.error());
            co_return;
        }
        // No error, but no snippet either: neither source has audio for this transcript.
        if (!*snippet) {
            fail(request.requestID, request.transcriptID, kNoAudio);
            co_return;
        }
        // Only a snippet gets a time limit: the statement's length or kSnippetLimitSeconds,
        // whichever is smaller. A clip was cut to its span and plays to its end.
        limit = std::min(secondsBetween(request.start, request.end), kSnippetLimitSeconds);
        // The negated form also catches not-a-number, besides the zero or negative length of a
        // statement whose end is not after its start.
        if (!(*limit > 0)) {
            fail(request.requestID, request.transcriptID,
                 AudioPlaybackClipBuilder::description(AudioPlaybackClipBuilder::BuildError::invalidRange));
            co_return;
        }
        audio = **snippet;
    }
    auto starting = startPlayer(audio);
    auto started = co_await std::move(starting);
    // Stopped, switched or gone meanwhile: the player goes with `started`.
    if (!self || request.cancellation->isCancelled() || requestID_ != request.requestID) {
        co_return;
    }
    if (!started) {
        fail(request.requestID, request.transcriptID, started.error());
        co_return;
    }
    // From now on stop() is what ends and releases this player.
    audioPlayer_ = std::move(*started);
    // Playing is set before preparing is cleared further down, so listeners are not shown an idle
    // state between the two.
    setPlaying(request.transcriptID);
    if (limit) {
        // The limit carries the request's identifier so that tick() can tell whose it is. A limit
        // of 2.5 seconds falls due 2,500 ms from now.
        stopTimer_ = SnippetLimit{request.requestID, Clock::shared()->now().addMSecs(qint64(*limit * 1000))};
        updateTimer();
    }
    // The service takes over the clip file here; resetting clipToDelete right after keeps the
    // guard from deleting it while it plays.
    temporaryClipURL_ = clip ? std::optional<QString>(clip->url) : std::nullopt;
    clipToDelete.reset();
    setPreparing(std::nullopt);
    setPlaybackMessage(clip && clip->hasGaps ? std::optional<QString>(kPartial) : std::nullopt);
}

QFuture<std::expected<std::shared_ptr<AudioPlayer>, QString>> AudioPlaybackService::startPlayer(const QString& path) {
    // Decoding the file and connecting the stream wait on the disk and the sound server: both run
    // on the opener thread. The player then belongs to this thread, where finished() arrives.
    return runOnPool(opener_, [output = options_.output, path, volume = options_.volume, home = thread(),
                               service = this]()
                                  -> std::expected<std::shared_ptr<AudioPlayer>, QString> {
        if (!output) {
            return std::unexpected(kCannotStart);
        }
        auto opened = output->open(path, volume);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        std::unique_ptr<AudioPlayer> player = std::move(*opened);
        // Qt lets an object be moved only from the thread it currently lives on, so the move
        // happens here and not in prepare().
        player->moveToThread(home);
        // The bare pointer serves as the player's identity in onPlayerFinished(), as ownership is
        // still to be passed on.
        AudioPlayer* raw = player.get();
        // Connected before the stream starts, so an end that comes at once is not missed. The
        // service outlives its opener thread's work (its destructor waits for it).
        connect(raw, &AudioPlayer::finished, service, [service, raw] { service->onPlayerFinished(raw); },
                Qt::QueuedConnection);
        if (!raw->play()) {
            player.release()->deleteLater();  // deleted on its own thread
            return std::unexpected(kCannotStart);
        }
        return std::shared_ptr<AudioPlayer>(std::move(player));
    });
}

// There are three outcomes: a path, an empty optional when there is no snippet file to play, and
// an error when a file exists but cannot be tied to this transcript alone.
std::expected<std::optional<QString>, QString> AudioPlaybackService::snippetURL(const Transcript& transcript) const {
    const std::optional<QString> snippetPath = transcript.snippetPath();
    if (!snippetPath) {
        return std::nullopt;
    }
    // A stored path that would leave the snippets folder names no snippet.
    const std::optional<QString> path = VoiceSnippetFiles::resolve(*snippetPath, options_.snippetsDirectory);
    if (!path || !QFileInfo(*path).isFile()) {
        return std::nullopt;
    }
    const auto context = transcript.modelContext();
    // Without a context the other transcripts cannot be searched, so sole use of the file stays
    // unproven.
    if (!context) {
        return std::unexpected(description(SnippetError::unverified));
    }
    FetchDescriptor<Transcript> carriers(Transcript::Fields::snippetPath == *snippetPath);
    // Two results are enough: the second one already proves that the file is shared.
    carriers.fetchLimit = 2;
    const auto found = context->fetch(carriers);
    if (!found) {
        return std::unexpected(found.error().description());
    }
    // The single match must also be this transcript; any other result is reported as shared.
    if (found->size() == 1 && found->front()->id() == transcript.id()) {
        return path;
    }
    return std::unexpected(description(SnippetError::shared));
}

void AudioPlaybackService::fail(const QUuid& requestID, const QUuid& transcriptID, const QString& message) {
    // A late failure of a request that was stopped or replaced must not end the playback that
    // followed it.
    if (requestID_ != requestID) {
        return;
    }
    // stop() clears the preparing state first, so the transcript is not marked as preparing and
    // unavailable at once.
    stop();
    qCCritical(AppLog::playback()).noquote() << QStringLiteral("Playback failed: %1").arg(message);
    markUnavailable(transcriptID, message);
}

void AudioPlaybackService::stop() {
    // Clearing the identifier makes a suspended prepare() see itself as outdated when it resumes,
    // even before the token is looked at. On an idle service the whole method passes without a
    // signal, since the setters find nothing to change.
    requestID_.reset();
    if (preparation_) {
        preparation_->cancel();
        preparation_.reset();
    }
    stopTimer_.reset();
    if (audioPlayer_) {
        // Disconnected first so that an end reported during stop() does not lead back here. A
        // queued call already posted can still arrive; onPlayerFinished() sorts it out.
        audioPlayer_->disconnect(this);
        audioPlayer_->stop();
        audioPlayer_.reset();
    }
    // The player has been stopped and released by now, so its file can go.
    if (temporaryClipURL_) {
        removeQuietly(*temporaryClipURL_);
        temporaryClipURL_.reset();
    }
    setPreparing(std::nullopt);
    setPlaying(std::nullopt);
    setPlaybackMessage(std::nullopt);
    updateTimer();
}

void AudioPlaybackService::markUnavailable(const QUuid& transcriptID, const QString& message) {
    setUnavailable(transcriptID);
    setUnavailableMessage(message);
    // The mark wears off: tick() clears it once kUnavailableSeconds have passed.
    resets_.push_back(Reset{transcriptID, Clock::shared()->now().addMSecs(qint64(kUnavailableSeconds * 1000))});
    updateTimer();
}

void AudioPlaybackService::tick() {
    const QDateTime now = Clock::shared()->now();
    if (stopTimer_ && stopTimer_->due <= now) {
        // Copied first, because the reset on the next line destroys the value it is read from.
        const QUuid requestID = stopTimer_->requestID;
        stopTimer_.reset();
        if (requestID_ == requestID) {
            stop();
        }
    }
    // Due entries are taken out before any signal is sent. A slot reached through setUnavailable()
    // could otherwise add to resets_ while it is being walked.
    std::vector<Reset> due;
    std::erase_if(resets_, [&](const Reset& reset) {
        if (reset.due > now) return false;
        due.push_back(reset);
        return true;
    });
    for (const Reset& reset : due) {
        // play() may have cleared the mark, or another transcript may hold it by now; then this
        // entry has no effect.
        if (unavailableTranscriptID_ == reset.transcriptID) {
            setUnavailable(std::nullopt);
        }
    }
    updateTimer();
}

void AudioPlaybackService::onPlayerFinished(AudioPlayer* player) {
    // The pointer is compared and not followed, so it may belong to a player that has been
    // replaced or destroyed.
    if (audioPlayer_.get() == player) {
        stop();
    }
}

void AudioPlaybackService::updateTimer() {
    // Called after changes to stopTimer_ or resets_, so the ticker rests while neither holds a due
    // time.
    const bool pending = stopTimer_ || !resets_.empty();
    if (pending && !ticker_.isActive()) {
        ticker_.start();
    } else if (!pending && ticker_.isActive()) {
        ticker_.stop();
    }
}

// Like the other setters, it stores the value before emitting, so slots already read the new
// state, and stays silent when nothing changed.
void AudioPlaybackService::setPlaying(std::optional<QUuid> value) {
    if (playingTranscriptID_ == value) return;
    playingTranscriptID_ = value;
    emit playingTranscriptIDChanged();
    emit stateChanged();
}

void AudioPlaybackService::setPreparing(std::optional<QUuid> value) {
    if (preparingTranscriptID_ == value) return;
    preparingTranscriptID_ = value;
    emit preparingTranscriptIDChanged();
    emit stateChanged();
}

void AudioPlaybackService::setUnavailable(std::optional<QUuid> value) {
    if (unavailableTranscriptID_ == value) return;
    unavailableTranscriptID_ = value;
    emit unavailableTranscriptIDChanged();
    emit stateChanged();
}

void AudioPlaybackService::setUnavailableMessage(const QString& value) {
    if (unavailableMessage_ == value) return;
    unavailableMessage_ = value;
    emit unavailableMessageChanged();
    emit stateChanged();
}

void AudioPlaybackService::setPlaybackMessage(std::optional<QString> value) {
    if (playbackMessage_ == value) return;
    playbackMessage_ = std::move(value);
    emit playbackMessageChanged();
    emit stateChanged();
}

// Lists the recorded segments, picks the slices that cover the span and writes them into one clip.
// The arguments are taken by value because references could dangle once the coroutine is
// suspended.
QCoro::Task<std::expected<std::optional<AudioPlaybackService::Clip>, AudioPlaybackService::ClipFailure>>
AudioPlaybackService::defaultPrepareOriginal(AudioSource source, QDateTime start, QDateTime end, QString audioFolder,
                                             CancellationToken cancellation) {
    using Result = std::expected<std::optional<Clip>, ClipFailure>;
    auto listing = loadAudioSegmentWindows(audioFolder, 0);
    const std::vector<AudioSegmentWindow> windows = co_await std::move(listing);
    // Listing the files takes time; a request cancelled meanwhile ends here with the kind that
    // prepare() does not report.
    if (isCancelled(cancellation)) {
        co_return Result(std::unexpected(ClipFailure{ClipFailure::Kind::cancelled}));
    }
    const auto plan = AudioPlaybackClipBuilder::slices(source, start, end, windows);
    if (!plan) {
        co_return Result(std::unexpected(ClipFailure{ClipFailure::Kind::build, plan.error()}));
    }
    // No slices gives an empty optional instead of an error, which sends prepare() on to the saved
    // snippet.
    if (plan->slices.empty()) {
        co_return Result(std::optional<Clip>());
    }
    auto writing = AudioPlaybackClipBuilder::makeClip(plan->slices, plan->hasGaps, cancellation);
    auto written = co_await std::move(writing);
    if (!written) {
        co_return Result(std::unexpected(written.error()));
    }
    co_return Result(std::optional<Clip>(*written));
}

}  // namespace quorix
