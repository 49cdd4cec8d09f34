/*
 * Holds the in-memory voice library and makes voice decisions against it. The environment leads to
 * the store and its main context; fillCache() copies the speakers from there into the cache, and
 * decide() builds its candidate list from the cache on each call. Changes to a speaker's samples
 * go to the speaker object first, then to the cache and the store, and failed saves are reported
 * through errorMessage. The cache counts as loaded only after a successful fetch, so an early call
 * without a store does no harm to later ones.
 */
#include "speakers/speaker_id_service.h"

#include "core/app_log.h"
#include "model/model_container.h"
#include "model/model_context.h"
#include "model/speaker.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace quorix {

SpeakerIDService::SpeakerIDService(SpeakerEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // The start-up load runs once the caller has returned; it ends with the service.
    QTimer::singleShot(0, this, [this] { loadSpeakerCache(); });
}

// A backfill coroutine can outlive the service; it shares the flag and watches the service through
// a QPointer, so it stops without touching members.
SpeakerIDService::~SpeakerIDService() {
    if (backfillRun_) backfillRun_->cancelled = true;
}

// Allocated once and not deleted here, so its destructor doesn't run during static teardown at
// exit.
SpeakerIDService& SpeakerIDService::shared() {
    static SpeakerIDService* instance = new SpeakerIDService();
    return *instance;
}

// Takes effect with the next store access, since the container is asked for anew each time. It
// neither clears nor reloads a cache already filled.
void SpeakerIDService::configure(SpeakerEnvironment environment) {
    environment_ = std::move(environment);
}

// Notifies only on a change: the same failure twice in a row signals once unless the message was
// cleared in between.
void SpeakerIDService::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

std::shared_ptr<ModelContainer> SpeakerIDService::container() const {
    // A default environment has an empty function, and calling that would throw; the check turns
    // it into "no store".
    return environment_.container ? environment_.container() : nullptr;
}

std::shared_ptr<ModelContext> SpeakerIDService::mainContext() const {
    const auto store = container();
    return store ? store->mainContext() : nullptr;
}

// Signals even when the speaker was already cached, as its samples may have changed. The count
// isn't updated here; a caller that may add a speaker calls recountCache() afterwards.
void SpeakerIDService::putInCache(const std::shared_ptr<Speaker>& speaker) {
    speakerCache_[speaker->id()] = speaker;
    emit speakerCacheChanged();
}

void SpeakerIDService::recountCache() {
    const int count = static_cast<int>(speakerCache_.size());
    if (count == knownSpeakerCount_) return;
    knownSpeakerCount_ = count;
    emit knownSpeakerCountChanged();
}

// Fetches before it touches the cache, so a failure leaves the old entries in place. Signals go
// out only once the map is complete.
bool SpeakerIDService::fillCache(bool replace) {
    const auto context = mainContext();
    if (!context) return false;
    const auto speakers = context->fetch<Speaker>();
    if (!speakers) {
        qCCritical(AppLog::speaker(), "Failed to load speaker cache: %s",
                   qUtf8Printable(speakers.error().description()));
        return false;
    }
    // Replacing drops speakers that are gone from the store; without it, speakers cached before
    // the first load stay.
    if (replace) speakerCache_.clear();
    for (const auto& speaker : *speakers) speakerCache_[speaker->id()] = speaker;
    emit speakerCacheChanged();
    recountCache();
    // Set only after a successful fetch, which is what lets loadSpeakerCache() try again after a
    // failure or while no store is open.
    if (!isCacheLoaded_) {
        isCacheLoaded_ = true;
        emit isCacheLoadedChanged();
    }
    return true;
}

void SpeakerIDService::loadSpeakerCache() {
    if (isCacheLoaded_) return;
    if (fillCache(false)) qCInfo(AppLog::speaker(), "Loaded %d speaker profiles", knownSpeakerCount_);
}

// Ignores isCacheLoaded_ and fetches every time; a success before the first load also counts as
// that load.
void SpeakerIDService::reloadSpeakerCache() {
    // A fetch through the main context reads the stored values into the objects it already holds.
    if (fillCache(true)) qCInfo(AppLog::speaker(), "Reloaded %d speaker profiles", knownSpeakerCount_);
}

// The new lists are worked out in full before the speaker is written, so a refused sample changes
// nothing. Neither cache nor store is touched; that is left to the caller.
bool SpeakerIDService::appendSample(std::span<const float> sample, Speaker& speaker) {
    auto updated = voiceprint::withAddedSample(speaker.embeddings(), sample);
    if (!updated) return false;
    speaker.setEmbeddings(updated->embeddings);
    // Taken from the kept list, not counted up: with 20 samples held, a further one pushes out the
    // oldest and the count stays 20.
    speaker.setSampleCount(updated->embeddings.size());
    speaker.setAverageEmbedding(updated->averageEmbedding);
    return true;
}

// True means the sample was accepted into the speaker and the cache. A failed save shows only in
// errorMessage, and without a store the sample lives in memory alone.
bool SpeakerIDService::addEmbedding(std::span<const float> sample, const std::shared_ptr<Speaker>& speaker,
                                    double duration) {
    // A duration that is not a number fails the comparison.
    if (!(duration >= voiceprint::kMinimumCleanSpeech) || !voiceprint::isValidVector(sample)) {
        qCInfo(AppLog::speaker(), "Voice sample skipped duration=%ss dimensions=%lld",
               qUtf8Printable(QString::number(duration, 'f', 1)), static_cast<long long>(sample.size()));
        return false;
    }
    // A refusal by the sample rule, such as a near duplicate, returns before the cache, the store
    // or errorMessage is touched.
    if (!appendSample(sample, *speaker)) return false;
    putInCache(speaker);
    recountCache();
    if (const auto context = mainContext()) {
        if (auto saved = context->save(); !saved) {
            const QString description = saved.error().description();
            setErrorMessage(QStringLiteral("Failed to save voice sample: ") + description);
            qCCritical(AppLog::speaker(), "Save failed in addEmbedding: %s", qUtf8Printable(description));
        } else {
            setErrorMessage(QString());
        }
    } else {
        setErrorMessage(QString());
    }
    qCInfo(AppLog::speaker(), "Added confirmed voice sample (total=%lld)", static_cast<long long>(speaker->sampleCount()));
    return true;
}

// An unknown id erases nothing and sends no signal.
void SpeakerIDService::removeFromCache(const QUuid& id) {
    if (speakerCache_.erase(id) > 0) emit speakerCacheChanged();
    recountCache();
}

bool SpeakerIDService::resetVoiceProfile(const std::shared_ptr<Speaker>& speaker) {
    speaker->resetVoiceProfile();
    // Without a store there is nothing to save, and the reset still goes on to the cache and
    // reports success.
    if (const auto context = mainContext()) {
        if (auto saved = context->save(); !saved) {
            const QString description = saved.error().description();
            setErrorMessage(QStringLiteral("Failed to reset voice profile: ") + description);
            qCCritical(AppLog::speaker(), "Voice profile reset failed: %s", qUtf8Printable(description));
            return false;
        }
    }
    // The count is left as it was: a reset only refreshes the speaker's entry.
    putInCache(speaker);
    setErrorMessage(QString());
    qCInfo(AppLog::speaker(), "Reset one voice profile");
    return true;
}

SpeakerMatchResult SpeakerIDService::decide(std::span<const float> embedding, const QString& source,
                                            double cleanSpeechDuration) {
    // Lets a decision work even if the start-up load hasn't run yet or found no store; once
    // loaded, this returns at once.
    loadSpeakerCache();
    std::vector<std::shared_ptr<Speaker>> library;
    library.reserve(speakerCache_.size());
    // The map runs in id order, so the candidates reach decideVoice() in the same order each time.
    // With outdated prints the list stays empty, yet the decision is still made and logged.
    for (const auto& [id, speaker] : speakerCache_) {
        // Deleting a speaker elsewhere also drops it from the cache; this guards a missed call.
        if (!speaker->isDeleted() && !printsOutdated_) library.push_back(speaker);
    }
    VoiceDecision decision = decideVoice(library, embedding, source, cleanSpeechDuration);
    qCInfo(AppLog::speaker()).noquote() << voiceDecisionLogLine(decision, source);
    // The result is moved out last, because the log line above still reads the whole decision.
    return std::move(decision.result);
}

}  // namespace quorix
