/*
 * Turns delivered audio into speech chunks along two paths that meet in the per-source state.
 * processBuffer stores each buffer, asks runVAD for a decision and cuts a run when it is long or
 * quiet enough. Without a detector runVAD decides at once by energy; with one it queues a
 * BatchItem whose batches run on a worker thread, and the resulting events change the state
 * between later buffers. Sample positions and two generation counters tie late results to their
 * audio, so stale ones are dropped and undecided spans go to recovery.
 */
#include "speech/vad_service.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "engine/vad/energy_vad.h"
#include "recovery/audio_recovery_service.h"
#include "speech/transcription_service.h"
#include "speech/voice_detector_loader.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

constexpr double kSampleRate = 16000.0;

QString shortName(AudioSource source) {
    return source == AudioSource::microphone ? QStringLiteral("mic") : QStringLiteral("system");
}

// Rounds down and is used only for log text: 47999 samples give 2.
qint64 wholeSeconds(std::size_t samples) { return static_cast<qint64>(samples / 16000); }

void vadBreadcrumb(const QString& message) {
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("vad"), message);
}

}  // namespace

void VADPreRoll::append(const float* data, std::size_t count) {
    samples.insert(samples.end(), data, data + count);
    // Trims from the front: 15000 held plus 4000 new drops the oldest 3000. A block larger than
    // the capacity leaves just its own tail.
    if (samples.size() > capacity) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(capacity));
}

// One queued item of detector work: the batches cut from a source's VAD buffer in one call, with
// the generations that were current when it was built.
struct VADService::BatchItem {
    AudioSource source;
    int streamGeneration = 0;
    int channelGeneration = 0;
    // Held per item, so a batch on a worker keeps its detector alive even if voiceDetector_ is
    // replaced meanwhile.
    std::shared_ptr<const VoiceDetector> detector;
    std::vector<std::vector<float>> batches;
    std::uint64_t firstSample = 0;  // the source's sample position where the first batch begins
    std::size_t next = 0;
    // The detector state carried from batch to batch. It goes back to the source only when the
    // whole item has completed, so an item dropped midway leaves the source's state untouched.
    std::optional<VadState> state;
    std::function<void()> finished;
};

VADService& VADService::shared() {
    static VADService* instance = new VADService();
    return *instance;
}

VADService::VADService(VADEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), mailbox_(MainThreadMailbox::create(this)) {
    // The queues have both a parent and a unique_ptr. The members are destroyed before the QObject
    // base, and a child removes itself from its parent when deleted, so each queue is deleted
    // once.
    mic_.queue = std::make_unique<VADProcessingQueue>(queueCapacity, this);
    system_.queue = std::make_unique<VADProcessingQueue>(queueCapacity, this);
    // Counts the initial load as an attempt, which makes ensureReady wait a full interval before
    // its first retry.
    lastVADInitAttemptAt_ = Clock::shared()->now();
    // Deferred so that a configure() call made right after construction can still supply
    // loadDetector.
    QTimer::singleShot(0, this, [this] { loadVoiceDetector(); });
}

VADService::~VADService() { mailbox_->close(); }

void VADService::configure(VADEnvironment environment) { environment_ = std::move(environment); }

void VADService::processBuffer(AudioSource source, const std::shared_ptr<const std::vector<float>>& samples) {
    if (!samples) return;
    SourceState& s = state(source);
    const std::size_t count = samples->size();
    s.delivered += count;
    // Tested before runVAD, so each buffer lands in either the run or the pre-roll, not both.
    // wasSpeechDetected keeps a run collecting through pauses, which leaves the chunk's audio
    // continuous.
    if (s.speechDetected || s.wasSpeechDetected) {
        s.speechBuffer.insert(s.speechBuffer.end(), samples->begin(), samples->end());
    } else {
        s.preRoll.append(samples->data(), count);
    }
    s.vadBuffer.insert(s.vadBuffer.end(), samples->begin(), samples->end());
    runVAD(source);

    if (s.speechDetected && isReady_) emit speechSecondsDetected(static_cast<double>(count) / kSampleRate);
    if (s.speechDetected) {
        s.silenceFrameCount = 0;
        s.wasSpeechDetected = true;
    } else if (s.wasSpeechDetected) {
        // Counts delivered buffers, not samples, so the length of the pause this stands for
        // depends on the buffer size.
        ++s.silenceFrameCount;
    }

    // A cut at the maximum length does not end the speech: speechDetected stays true, so the next
    // buffer starts a new run without going through the pre-roll.
    if (s.speechBuffer.size() >= maxChunkSize) {
        if (source == AudioSource::microphone) {
            qCInfo(AppLog::vad()).noquote()
                << QStringLiteral("Flushing: max chunk size reached (%1 s)").arg(wholeSeconds(s.speechBuffer.size()));
        }
        // A run that is still too short when the pause is long enough is not dropped. It goes on
        // collecting the silence and is cut at the first buffer that brings it to minChunkSize.
        flush(source);
    } else if (s.wasSpeechDetected && !s.speechDetected && s.silenceFrameCount >= silenceFlushThreshold &&
               s.speechBuffer.size() >= minChunkSize) {
        if (source == AudioSource::microphone) {
            qCInfo(AppLog::vad()).noquote()
                << QStringLiteral("Flushing: speech pause detected (%1 s)").arg(wholeSeconds(s.speechBuffer.size()));
        }
        flush(source);
    }
}

void VADService::runVAD(AudioSource source) {
    SourceState& s = state(source);
    if (!voiceDetector_) {
        // Until a full 4096 samples have gathered, the previous decision stands.
        bool decision = s.speechDetected;
        if (s.vadBuffer.size() >= vadChunkSize) {
            // Only the newest 4096 samples are tested and anything older in the buffer is
            // discarded with them. With 5000 samples held, the first 904 do not influence the
            // decision.
            decision = EnergyVad::isSpeech(std::span<const float>(s.vadBuffer).last(vadChunkSize), s.energyFloor);
            s.vadBuffer.clear();
            s.decidedThrough = s.delivered;
        }
        setSpeechDetected(source, decision);
        return;
    }
    const std::size_t batchCount = s.vadBuffer.size() / vadChunkSize;
    if (batchCount == 0) return;
    auto item = std::make_shared<BatchItem>();
    item->source = source;
    item->streamGeneration = streamGeneration_;
    item->channelGeneration = s.channelGeneration;
    item->detector = voiceDetector_;
    // vadBuffer holds the newest undispatched samples, so its start is found by counting back from
    // delivered. With 10000 delivered and all of them held, firstSample is 0, two batches are cut
    // and 1808 samples stay. After 3000 more, 4808 are held and firstSample is 13000 - 4808 =
    // 8192, right where the last cut ended.
    item->firstSample = s.delivered - s.vadBuffer.size();
    for (std::size_t i = 0; i < batchCount; ++i) {
        const auto begin = s.vadBuffer.begin() + static_cast<std::ptrdiff_t>(i * vadChunkSize);
        item->batches.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(vadChunkSize));
    }
    s.vadBuffer.erase(s.vadBuffer.begin(), s.vadBuffer.begin() + static_cast<std::ptrdiff_t>(batchCount * vadChunkSize));

    const bool accepted = s.queue->tryEnqueueBatch([this, item](std::function<void()> finished) {
        item->finished = std::move(finished);
        if (!isCurrent(*item)) return item->finished();
        SourceState& owner = state(item->source);
        // The state is picked when the item starts, not when it is queued, so it continues from
        // what the preceding item stored. After a reset or a refusal there is none, and a fresh
        // stream begins.
        item->state = owner.streamState ? *owner.streamState : item->detector->makeState();
        runNextBatch(item);
    });
    if (!accepted) {
        // Makes every item already queued for this source stale, so the backlog drains without
        // further detector runs. The stream state goes too, because the next accepted batch no
        // longer follows the last one decided.
        ++s.channelGeneration;
        s.streamState.reset();
        qCCritical(AppLog::vad()).noquote()
            << QStringLiteral("VAD fell behind on %1 — stale batches dropped, speech buffer kept").arg(shortName(source));
        // Neither these batches nor the queued ones (now stale) get a decision.
        const std::uint64_t cutEnd = item->firstSample + batchCount * vadChunkSize;
        markUndecided(source, s.decidedThrough, cutEnd);
        // Moves past the span given up, so a second refusal reports only what came after it.
        s.decidedThrough = cutEnd;
    }
}

void VADService::markUndecided(AudioSource source, std::uint64_t from, std::uint64_t to) {
    SourceState& s = state(source);
    if (from >= to) return;
    const bool scheduled = s.lost.has_value();
    // Keeps one span covering both, including any gap between them: [4096, 8192) and [12288,
    // 16384) become [4096, 16384). Only the first span queues a barrier; later ones just widen it.
    s.lost = s.lost ? std::pair{std::min(s.lost->first, from), std::max(s.lost->second, to)} : std::pair{from, to};
    // Once the work queued so far has finished: a span still growing (a failing detector, a
    // burst of late buffers) is recorded whole, when the newest delivered sample is about now.
    if (!scheduled) whenDetectorIdle(source, [this, source] { recordUndecided(source); });
}

void VADService::recordUndecided(AudioSource source) {
    SourceState& s = state(source);
    if (!s.lost) return;
    const auto [from, to] = *s.lost;
    // Cleared before recording, so audio given up from now on starts a new span with its own
    // barrier.
    s.lost.reset();
    // The newest delivered sample is taken to be now, as for the chunks cut from the same audio.
    const auto behind = static_cast<qint64>(std::llround(static_cast<double>(s.delivered - from) * 1000.0 / kSampleRate));
    const QDateTime start = Clock::shared()->now().addMSecs(-behind);
    const auto count = static_cast<qint64>(to - from);
    qCWarning(AppLog::vad()).noquote()
        << QStringLiteral("%1 s of %2 audio had no speech decision — left to audio recovery")
               .arg(QString::number(static_cast<double>(count) / kSampleRate, 'f', 1), shortName(source));
    if (environment_.recovery) environment_.recovery->recordUrgentRange(source, start, count);
}

// reset() raises the stream generation for both sources, while a refused item raises the channel
// generation of its own source only. A mismatch in either makes the item stale.
bool VADService::isCurrent(const BatchItem& item) const {
    return item.streamGeneration == streamGeneration_ &&
           item.channelGeneration == state(item.source).channelGeneration;
}

// Processes one batch and returns; the posted result calls it again for the next. Each path out of
// the item must call finished, or the source's queue would stop at it for good.
void VADService::runNextBatch(std::shared_ptr<BatchItem> item) {
    if (!isCurrent(*item)) return item->finished();
    if (item->next >= item->batches.size()) {
        state(item->source).streamState = item->state;
        return item->finished();
    }
    // The detector runs on a worker thread; its result comes back here through the event loop.
    const std::size_t index = item->next++;
    // The worker uses only the item and its own reference to the mailbox; this is used solely in
    // the posted part. With one batch in flight per item and one running item per source, no other
    // thread touches the item's state meanwhile.
    QThreadPool::globalInstance()->start([item, index, mailbox = mailbox_, this] {
        auto result = item->detector->process(*item->state, item->batches[index]);
        mailbox->post([this, item, index, result = std::move(result)]() mutable {
            // The position just after this batch: with firstSample 8192 and index 1 it is 8192 + 2
            // * 4096 = 16384.
            const std::uint64_t batchEnd = item->firstSample + (index + 1) * vadChunkSize;
            if (!result) {
                qCCritical(AppLog::vad()).noquote() << "Streaming error:" << QString::fromStdString(result.error());
                if (isCurrent(*item)) {
                    SourceState& s = state(item->source);
                    // A failed batch costs just its own 4096 samples, less any part already
                    // settled. item->state is not replaced, and the item carries on with its next
                    // batch.
                    markUndecided(item->source, std::max(s.decidedThrough, batchEnd - vadChunkSize), batchEnd);
                    s.decidedThrough = std::max(s.decidedThrough, batchEnd);
                }
                return runNextBatch(item);
            }
            // Checked again because a reset or a refusal may have happened while the worker ran; a
            // stale result must not change the source.
            if (!isCurrent(*item)) return item->finished();
            SourceState& decided = state(item->source);
            decided.decidedThrough = std::max(decided.decidedThrough, batchEnd);
            item->state = result->state;
            // Applied in order. A start followed by an end in the same batch leaves speechDetected
            // false but the run open, so processBuffer counts the pause and cuts it as usual.
            for (const VadEvent& event : result->events) {
                if (event.kind == VadEventKind::SpeechStart) {
                    applySpeechStart(item->source);
                } else {
                    setSpeechDetected(item->source, false);
                }
            }
            ++logCounter_;
            // The counter is shared by both sources, so this logs after every 40 decided batches
            // in total, about 10 s of audio when one source is active.
            if (logCounter_ % 40 == 0) {
                qCDebug(AppLog::vad()).noquote()
                    << QStringLiteral("[%1] probability: %2 speech: %3")
                           .arg(shortName(item->source), QString::number(result->probability, 'f', 2),
                                speechDetected(item->source) ? QStringLiteral("1") : QStringLiteral("0"));
            }
            runNextBatch(item);
        });
    });
}

void VADService::applySpeechStart(AudioSource source) {
    SourceState& s = state(source);
    // The decision arrives after its audio, so the onset is already in the pre-roll and has to
    // open the run. When speech resumes in an open run, that audio is already in speechBuffer.
    if (!s.wasSpeechDetected && s.speechBuffer.empty()) {
        s.speechBuffer.insert(s.speechBuffer.end(), s.preRoll.samples.begin(), s.preRoll.samples.end());
        s.preRoll.samples.clear();
    }
    setSpeechDetected(source, true);
    s.wasSpeechDetected = true;
}

void VADService::setSpeechDetected(AudioSource source, bool value) {
    SourceState& s = state(source);
    // Signals fire on real changes only. wasSpeechDetected is left alone here, which is what keeps
    // a run open after speech ends.
    if (s.speechDetected == value) return;
    s.speechDetected = value;
    if (source == AudioSource::microphone) {
        emit micSpeechDetectedChanged();
    } else {
        emit systemSpeechDetectedChanged();
    }
}

void VADService::flush(AudioSource source) {
    SourceState& s = state(source);
    if (s.speechBuffer.empty()) return;
    SpeechChunk chunk;
    chunk.samples.assign(s.speechBuffer.begin(), s.speechBuffer.end());
    // Clearing keeps the vector's capacity, so the next run can grow without allocating again up
    // to that size.
    s.speechBuffer.clear();
    s.wasSpeechDetected = false;
    s.silenceFrameCount = 0;
    chunk.source = source;
    chunk.meetingID = environment_.currentMeetingID ? environment_.currentMeetingID() : std::nullopt;
    const qint64 durationMs = static_cast<qint64>(std::llround(static_cast<double>(chunk.samples.size()) * 1000.0 / kSampleRate));
    // The last sample is taken as now, so a chunk of 48000 samples starts 3000 ms earlier.
    chunk.startTime = Clock::shared()->now().addMSecs(-durationMs);
    // Keeps the chunk visible to pendingSpeechStart between the cut and the hand-over. Queued
    // calls to one object run in the order posted, so pop_front removes the matching entry.
    s.handingOver.push_back(chunk.startTime);
    // Copied at the cut, like the meeting ID, so a later configure() does not redirect this chunk.
    auto sink = environment_.chunkSink;
    QMetaObject::invokeMethod(
        this,
        [this, sink, chunk = std::make_shared<SpeechChunk>(std::move(chunk))]() mutable {
            state(chunk->source).handingOver.pop_front();
            if (sink) {
                sink(std::move(*chunk));
            } else {
                TranscriptionService::shared().enqueueChunk(std::move(chunk->samples), chunk->source,
                                                            chunk->startTime, chunk->meetingID);
            }
        },
        Qt::QueuedConnection);
}

void VADService::forceFlush() {
    if (!mic_.speechBuffer.empty() || !system_.speechBuffer.empty()) {
        qCInfo(AppLog::vad()).noquote() << QStringLiteral("Force-flushing speech buffers (mic: %1 s, system: %2 s)")
                                               .arg(wholeSeconds(mic_.speechBuffer.size()))
                                               .arg(wholeSeconds(system_.speechBuffer.size()));
    }
    flush(AudioSource::microphone);
    flush(AudioSource::systemAudio);
}

void VADService::reset() {
    // Must come first: it hands over speechBuffer, which the loop below does not clear.
    forceFlush();
    for (AudioSource source : {AudioSource::microphone, AudioSource::systemAudio}) {
        SourceState& s = state(source);
        setSpeechDetected(source, false);
        s.wasSpeechDetected = false;
        s.silenceFrameCount = 0;
        s.vadBuffer.clear();
        s.preRoll.samples.clear();
        s.streamState.reset();
        s.energyFloor = NoiseFloor();
        // The work discarded here is the last instant before capture stopped, not a lost span.
        s.decidedThrough = s.delivered;
    }
    ++streamGeneration_;
}

std::optional<QDateTime> VADService::pendingSpeechStart(AudioSource source, const QDateTime& now) const {
    const SourceState& s = state(source);
    // Chunks on their way are older than anything in the buffer, so the first of them gives the
    // earliest start. Otherwise the start is counted back from now: 32000 buffered samples give
    // two seconds ago.
    if (!s.handingOver.empty()) return s.handingOver.front();
    const std::size_t count = s.speechBuffer.size();
    if (count == 0) return std::nullopt;
    return now.addMSecs(-static_cast<qint64>(std::llround(static_cast<double>(count) * 1000.0 / kSampleRate)));
}

void VADService::ensureReady(const QDateTime& now) {
    if (isReady_ || vadInitInFlight_) return;
    if (lastVADInitAttemptAt_ && lastVADInitAttemptAt_->msecsTo(now) < static_cast<qint64>(retryIntervalSeconds * 1000))
        return;
    // Stays set until the loader reports back, so later calls return early while an attempt is
    // running.
    vadInitInFlight_ = true;
    lastVADInitAttemptAt_ = now;
    vadBreadcrumb(QStringLiteral("retrying Silero VAD init"));
    QTimer::singleShot(0, this, [this] {
        loadVoiceDetector([this] {
            vadInitInFlight_ = false;
            if (!isReady_) return;
            // Drops samples left over from the energy test, so the new detector stream begins with
            // the next delivered buffer. decidedThrough moves along, or those samples would later
            // count as undecided.
            mic_.vadBuffer.clear();
            system_.vadBuffer.clear();
            mic_.decidedThrough = mic_.delivered;
            system_.decidedThrough = system_.delivered;
            vadBreadcrumb(QStringLiteral("Silero VAD recovered after retry"));
        });
    });
}

void VADService::loadVoiceDetector(std::function<void()> finished) {
    auto done = [this, finished](VoiceDetectorLoad loaded) {
        // A failed load leaves voiceDetector_ as it was; while that is null, runVAD keeps using
        // the energy test.
        if (!loaded) {
            qCCritical(AppLog::vad()).noquote() << "Init error — falling back to energy detection:" << loaded.error();
        } else {
            voiceDetector_ = std::move(*loaded);
            mic_.streamState = voiceDetector_->makeState();
            system_.streamState = voiceDetector_->makeState();
            if (!isReady_) {
                isReady_ = true;
                emit isReadyChanged();
            }
            qCInfo(AppLog::vad()) << "Silero VAD ready (on-device)";
        }
        if (finished) finished();
    };
    if (environment_.loadDetector) {
        environment_.loadDetector(std::move(done));
    } else {
        loadVoiceDetectorFromDataFolder(this, std::move(done));
    }
}

void VADService::whenDetectorIdle(AudioSource source, std::function<void()> waiter) {
    // Even on an idle queue the waiter runs on a later turn of the event loop, not inside this
    // call.
    state(source).queue->enqueueBarrier(std::move(waiter));
}

}  // namespace quorix
