/*
 * Turns sentences into sound samples whose speech ranges are known. Each sentence is spoken to a
 * WAV file by espeak-ng, converted to raw floats by sox, read back from a scratch folder and
 * trimmed, then appended to the clip between stretches of exact zeros. Trimming before joining
 * lets the clip's length before and after each append serve as that sentence's interval, which the
 * query methods then search. A failed tool or file comes back as an error string and ends the
 * whole clip.
 */
#include "support/speech_clips.h"

#include "support/synthesis_program.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace quorix::test {

namespace {

// Runs a sound tool, output and errors discarded (see runSynthesisProgram).
bool run(const std::vector<std::string>& arguments) { return runSynthesisProgram(arguments, true); }

// A private scratch folder (mode 0700, unpredictable name) removed when it goes out of scope.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // An unset, empty or stale XDG_RUNTIME_DIR falls back to the system's temporary folder.
        std::filesystem::path base = runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime)
                                         ? std::filesystem::path(runtime)
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "quorix-speech-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern holds the real name
        // afterwards. On failure the path stays empty, which callers must check.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::expected<std::vector<float>, std::string> readRawFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::unexpected("cannot open " + file.string());
    }
    // The file was opened at its end, so the position is its size. Only whole floats are kept: 10
    // bytes would give 2 samples.
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> samples(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) {
        return std::unexpected("cannot read " + file.string());
    }
    return samples;
}

std::int64_t secondsToSamples(double seconds) {
    // Negative times count as zero and the rest round to the nearest sample, so 0.5 s gives 8000.
    return static_cast<std::int64_t>(std::llround(std::max(0.0, seconds) * SpeechClip::kSampleRate));
}

}  // namespace

bool SpeechClip::isSpeech(std::int64_t sample) const {
    return std::any_of(speech.begin(), speech.end(),
                       [sample](const SpeechInterval& i) { return sample >= i.begin && sample < i.end; });
}

std::int64_t SpeechClip::distanceToBoundary(std::int64_t sample) const {
    // With no speech in the clip this maximum is returned, so every sample counts as far from a
    // boundary.
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (const SpeechInterval& i : speech) {
        // The distance has no sign: for speech from 16000 to 24000, samples 15000 and 17000 both
        // give 1000.
        nearest = std::min({nearest, std::abs(sample - i.begin), std::abs(sample - i.end)});
    }
    return nearest;
}

bool speechToolsAvailable() { return run({"espeak-ng", "--version"}) && run({"sox", "--version"}); }

std::expected<std::vector<float>, std::string> speakSentence(const std::string& text,
                                                             const SpeechClipOptions& options) {
    ScratchFolder folder;
    if (folder.path().empty()) {
        return std::unexpected(std::string("cannot create a scratch folder"));
    }
    const std::string wav = (folder.path() / "sentence.wav").string();
    const std::string raw = (folder.path() / "sentence.f32").string();
    // The "--" ends the options, so a sentence that begins with a dash is still spoken as text.
    if (!run({"espeak-ng", "-v", options.voice, "-s", std::to_string(options.wordsPerMinute), "-w", wav, "--", text})) {
        return std::unexpected("espeak-ng failed to speak \"" + text + "\"");
    }
    // The raw file has no header, so this format must match what readRawFloats expects: 32-bit
    // mono floats, written low byte first.
    if (!run({"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-c", "1", "-r",
              std::to_string(SpeechClip::kSampleRate), raw})) {
        return std::unexpected("sox failed to convert the speech of \"" + text + "\"");
    }
    auto samples = readRawFloats(raw);
    if (!samples) {
        return samples;
    }
    // Cut the synthesiser's own silence: keep from the first to the last sample above -40 dB of the peak.
    float peak = 0.0f;
    for (float s : *samples) {
        peak = std::max(peak, std::fabs(s));
    }
    // Silence has to be refused here, since with a zero peak no sample would pass the strict test
    // below and there would be nothing to keep.
    if (peak == 0.0f) {
        return std::unexpected("espeak-ng produced silence for \"" + text + "\"");
    }
    const float floor = peak * 0.01f;
    const auto loud = [floor](float s) { return std::fabs(s) > floor; };
    const auto first = std::find_if(samples->begin(), samples->end(), loud);
    // The base of the reverse iterator is one past the last loud sample. For 0, 0.5, 0.001, -0.2,
    // 0 the floor is 0.005 and the middle three samples are kept, the quiet one between them
    // included.
    const auto last = std::find_if(samples->rbegin(), samples->rend(), loud).base();
    return std::vector<float>(first, last);
}

std::expected<SpeechClip, std::string> makeSpeechClip(const std::vector<SpokenSentence>& sentences,
                                                      const SpeechClipOptions& options) {
    SpeechClip clip;
    clip.samples.assign(static_cast<std::size_t>(secondsToSamples(options.leadingSilenceSeconds)), 0.0f);
    for (const SpokenSentence& sentence : sentences) {
        auto spoken = speakSentence(sentence.text, options);
        if (!spoken) {
            return std::unexpected(spoken.error());
        }
        // Taken before the append. With 1 s of leading silence and 8000 spoken samples the
        // interval is 16000 to 24000, and a 1 s pause then brings the clip to 40000.
        const auto begin = static_cast<std::int64_t>(clip.samples.size());
        clip.samples.insert(clip.samples.end(), spoken->begin(), spoken->end());
        clip.speech.push_back({begin, static_cast<std::int64_t>(clip.samples.size())});
        clip.samples.resize(clip.samples.size() + static_cast<std::size_t>(secondsToSamples(sentence.pauseAfterSeconds)),
                            0.0f);
    }
    if (options.speechRms > 0.0f) {
        double energy = 0.0;
        std::int64_t count = 0;
        // Only speech is measured, so longer pauses do not lower the level and raise the gain.
        for (const SpeechInterval& i : clip.speech) {
            for (std::int64_t n = i.begin; n < i.end; ++n) {
                energy += double(clip.samples[static_cast<std::size_t>(n)]) * clip.samples[static_cast<std::size_t>(n)];
            }
            count += i.end - i.begin;
        }
        if (count > 0 && energy > 0.0) {
            // Speech measured at 0.1 with a target of 0.05 gets a gain of 0.5. One gain for the
            // whole clip keeps the sentences' relative loudness, and the zeros stay zero.
            const auto gain = static_cast<float>(options.speechRms / std::sqrt(energy / double(count)));
            for (float& s : clip.samples) {
                s *= gain;
            }
        }
    }
    return clip;
}

}  // namespace quorix::test
