#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorix::test {

// Spoken test audio made on the fly with espeak-ng and sox: 16 kHz mono 32-bit float samples, with
// the sample ranges where speech is known to be.

struct SpeechInterval {
    std::int64_t begin = 0;  // first speech sample
    std::int64_t end = 0;    // one past the last speech sample
};

struct SpokenSentence {
    std::string text;
    double pauseAfterSeconds = 1.0;  // silence that follows the sentence
};

struct SpeechClipOptions {
    double leadingSilenceSeconds = 1.0;
    std::string voice = "en";
    int wordsPerMinute = 160;
    // The clip is scaled so the root mean square over its speech is this level (0.05 is about
    // -26 dBFS, an ordinary microphone level); 0 keeps the synthesiser's own level.
    float speechRms = 0.05f;
};

struct SpeechClip {
    static constexpr int kSampleRate = 16000;

    std::vector<float> samples;
    std::vector<SpeechInterval> speech;  // in order, not overlapping

    bool isSpeech(std::int64_t sample) const;
    // Distance in samples from `sample` to the nearest start or end of a speech interval.
    std::int64_t distanceToBoundary(std::int64_t sample) const;
};

// True when espeak-ng and sox can be run.
bool speechToolsAvailable();

// One sentence spoken at 16 kHz with the synthesiser's leading and trailing silence cut off.
std::expected<std::vector<float>, std::string> speakSentence(const std::string& text,
                                                             const SpeechClipOptions& options = {});

// The sentences spoken in order: leading silence, then each sentence followed by its pause.
std::expected<SpeechClip, std::string> makeSpeechClip(const std::vector<SpokenSentence>& sentences,
                                                      const SpeechClipOptions& options = {});

}  // namespace quorix::test
