/*
 * Keeps streams, sinks, recordings and one mix in memory, for a test to change and read back.
 * startMix() stores the block that runCycle() calls and stopMix() drops it; the listener is stored
 * and called in the same way by addListener() and trigger(). mutex_ guards this state, and
 * cycleMutex_ is held for the whole of a cycle. runCycle() takes cycleMutex_ first, and neither
 * callback runs with mutex_ held.
 */
#include "platform/audio/fake_system_audio_backend.h"

#include <algorithm>

namespace quorix {

// Needs mutex_ held, because it counts the failure down. After failStep(step, -5, 2) it returns
// -5, -5 and then 0; a negative count is never lowered, so that failure lasts until the step is
// scripted again.
AudioStatus FakeSystemAudioBackend::stepStatus(Step step) {
    const auto found = failures_.find(step);
    if (found == failures_.end() || found->second.first == 0) {
        return 0;
    }
    auto& [status, times] = found->second;
    if (times == 0) {
        return 0;
    }
    if (times > 0) {
        --times;
    }
    return status;
}

std::optional<std::vector<PlaybackStream>> FakeSystemAudioBackend::playbackStreams() {
    std::lock_guard guard(mutex_);
    return streams_;
}

std::expected<AudioStreamFormat, AudioStatus> FakeSystemAudioBackend::startMix(const QString& description,
                                                                               MixBlock block) {
    // With cycleMutex_ held too, the block cannot be replaced while a cycle is running.
    std::scoped_lock guard(cycleMutex_, mutex_);
    ++mixStarts_;
    if (const AudioStatus status = stepStatus(Step::startMix)) {
        return std::unexpected(status);
    }
    lastDescription_ = description;
    // The first mix gets sink 100 and the next 101, as indexes are not reused. A mixSink_ of 0
    // means that no mix sink exists.
    mixSink_ = nextSink_++;
    sinks_[mixSink_] = description;
    block_ = std::move(block);
    recorded_.clear();
    return mixFormat_;
}

void FakeSystemAudioBackend::stopMix() {
    // Waits for a running cycle to end, so the old block is not running once this returns. For the
    // same reason the block must not call stopMix() or startMix() itself: its thread already holds
    // cycleMutex_.
    std::scoped_lock guard(cycleMutex_, mutex_);
    block_ = nullptr;
    recorded_.clear();
    if (mixSink_ != 0) {
        sinks_.erase(mixSink_);
        mixSink_ = 0;
    }
}

AudioStatus FakeSystemAudioBackend::recordStream(std::uint32_t index) {
    std::lock_guard guard(mutex_);
    // A scripted failure comes before the check for a running mix, so it is used up even when
    // there is none.
    if (const AudioStatus status = stepStatus(Step::recordStream)) {
        return status;
    }
    if (!block_) {
        return -3;
    }
    // Recording a stream twice succeeds but adds nothing to the current list or the history.
    if (std::find(recorded_.begin(), recorded_.end(), index) == recorded_.end()) {
        recorded_.push_back(index);
        recordings_.push_back(index);
    }
    return 0;
}

void FakeSystemAudioBackend::releaseStream(std::uint32_t index) {
    std::lock_guard guard(mutex_);
    if (std::erase(recorded_, index) > 0) {
        releases_.push_back(index);
    }
}

std::vector<std::uint32_t> FakeSystemAudioBackend::recordedStreams() {
    std::lock_guard guard(mutex_);
    return recorded_;
}

std::optional<std::vector<OutputSink>> FakeSystemAudioBackend::sinks() {
    std::lock_guard guard(mutex_);
    std::vector<OutputSink> all;
    for (const auto& [index, description] : sinks_) {
        all.push_back({index, description});
    }
    return all;
}

AudioStatus FakeSystemAudioBackend::unloadSink(std::uint32_t index) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::unloadSink)) {
        return status;
    }
    sinks_.erase(index);
    unloaded_.push_back(index);
    return 0;
}

AudioStatus FakeSystemAudioBackend::addListener(std::function<void(Event)> listener) {
    std::lock_guard guard(mutex_);
    if (const AudioStatus status = stepStatus(Step::addListener)) {
        return status;
    }
    listener_ = std::move(listener);
    return 0;
}

void FakeSystemAudioBackend::removeListener() {
    std::lock_guard guard(mutex_);
    listener_ = nullptr;
}

void FakeSystemAudioBackend::setStreams(std::vector<PlaybackStream> streams) {
    std::lock_guard guard(mutex_);
    streams_ = std::move(streams);
}

void FakeSystemAudioBackend::failStep(Step step, AudioStatus status, int times) {
    std::lock_guard guard(mutex_);
    failures_[step] = {status, times};
}

void FakeSystemAudioBackend::setMixFormat(const AudioStreamFormat& format) {
    std::lock_guard guard(mutex_);
    mixFormat_ = format;
}

void FakeSystemAudioBackend::addSink(std::uint32_t index, QString description) {
    std::lock_guard guard(mutex_);
    sinks_[index] = std::move(description);
}

bool FakeSystemAudioBackend::runCycle(const std::vector<float>& interleaved, std::uint64_t monotonicNanos) {
    std::lock_guard cycle(cycleMutex_);
    MixBlock block;
    {
        std::lock_guard guard(mutex_);
        // The copy lets mutex_ go before the call, so the block can use methods such as
        // recordStream() without deadlock.
        block = block_;
    }
    if (!block) {
        return false;
    }
    block(std::span<const float>(interleaved), monotonicNanos);
    return true;
}

void FakeSystemAudioBackend::trigger(Event event) {
    std::function<void(Event)> listener;
    {
        std::lock_guard guard(mutex_);
        // Called from a copy outside the lock, so the listener can query this object or remove
        // itself.
        listener = listener_;
    }
    if (listener) listener(event);
}

void FakeSystemAudioBackend::dropRecordedStream(std::uint32_t index) {
    {
        std::lock_guard guard(mutex_);
        // Erased before the event, so the listener already sees the stream gone; releases_ stays
        // unchanged because nobody called releaseStream().
        std::erase(recorded_, index);
    }
    trigger(Event::streamsChanged);
}

bool FakeSystemAudioBackend::running() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(block_);
}

int FakeSystemAudioBackend::mixStarts() const {
    std::lock_guard guard(mutex_);
    return mixStarts_;
}

QString FakeSystemAudioBackend::lastMixDescription() const {
    std::lock_guard guard(mutex_);
    return lastDescription_;
}

std::vector<std::uint32_t> FakeSystemAudioBackend::recordings() const {
    std::lock_guard guard(mutex_);
    return recordings_;
}

std::vector<std::uint32_t> FakeSystemAudioBackend::releases() const {
    std::lock_guard guard(mutex_);
    return releases_;
}

std::vector<std::uint32_t> FakeSystemAudioBackend::unloadedSinks() const {
    std::lock_guard guard(mutex_);
    return unloaded_;
}

bool FakeSystemAudioBackend::hasListener() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(listener_);
}

}  // namespace quorix
