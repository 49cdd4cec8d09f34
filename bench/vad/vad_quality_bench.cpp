// Frame-level quality of voice-activity detection on generated meetings: espeak-ng sentences with
// pauses, mixed with white noise at several signal-to-noise ratios. Every 512-sample frame (32 ms) is
// judged against the known speech layout of the clip; the table compares the trained network (its
// speech state from start and end events, and its raw per-step decision) with the energy fallback.
#include "engine/vad/energy_vad.h"
#include "engine/vad/silero_vad.h"
#include "support/speech_clips.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using quorix::test::SpeechClip;

// The unit of scoring. Frame counts are rounded down, so a tail of a clip shorter than 512 samples
// is not scored.
constexpr std::size_t kFrame = 512;
// Eight frames. The last batch of a clip may be shorter, as decide() passes on whatever is left.
constexpr std::size_t kBatch = 4096;

// Frame counts for one detector at one noise level, pooled over the clips. The ratios are taken
// from these totals, not averaged per clip, so a longer clip weighs more.
struct Score {
    long truePositive = 0;
    long falsePositive = 0;
    long falseNegative = 0;
    long trueNegative = 0;

    // Exactly one of the four products is 1 for each call, so the four counts add up to the number
    // of frames judged.
    void add(bool truth, bool said) {
        truePositive += truth && said;
        falsePositive += !truth && said;
        falseNegative += truth && !said;
        trueNegative += !truth && !said;
    }
    // 0 when no frame was called speech, which avoids dividing by zero. 90 true and 10 false
    // positives give 0.9.
    double precision() const {
        return truePositive + falsePositive ? double(truePositive) / double(truePositive + falsePositive) : 0.0;
    }
    double recall() const {
        return truePositive + falseNegative ? double(truePositive) / double(truePositive + falseNegative) : 0.0;
    }
    // Harmonic mean, pulled towards the weaker of the two: precision 0.9 with recall 0.6 gives
    // 1.08 / 1.5 = 0.72.
    double f1() const {
        const double p = precision();
        const double r = recall();
        return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
    }
};

// Per-frame decisions of a detector fed in the service's batch size: the speech state between its
// events, and (for per-frame steps) the raw step decision at the threshold.
struct Decisions {
    std::vector<bool> state;
    std::vector<bool> raw;
};

// Works in two passes: the whole clip goes through the detector first, collecting steps and
// events, and these are then laid over the frame grid. Each call makes its own stream state, so
// clips do not influence one another. A detector error ends the program, since a partly judged
// clip would distort the scores.
Decisions decide(const quorix::VoiceDetector& vad, const std::vector<float>& audio) {
    const std::size_t frames = audio.size() / kFrame;
    Decisions d{std::vector<bool>(frames, false), std::vector<bool>(frames, false)};
    quorix::VadState stream = vad.makeState();
    std::vector<float> steps;
    std::vector<quorix::VadEvent> events;
    for (std::size_t at = 0; at < audio.size(); at += kBatch) {
        auto result = vad.process(stream, std::span(audio).subspan(at, std::min(kBatch, audio.size() - at)));
        if (!result) {
            std::fprintf(stderr, "detector failed: %s\n", result.error().c_str());
            std::exit(1);
        }
        // Appended in batch order, so an index into `steps` counts from the start of the clip, not
        // of the batch.
        steps.insert(steps.end(), result->stepProbabilities.begin(), result->stepProbabilities.end());
        events.insert(events.end(), result->events.begin(), result->events.end());
        // The next batch continues from here; without this each batch would be judged as if it
        // opened the clip.
        stream = std::move(result->state);
    }
    // A step must span at least one whole frame, or this becomes 0 and the division by it below is
    // invalid. A step of 4096 samples gives 8, so frames 0 to 7 share step 0.
    const auto framesPerStep = static_cast<std::size_t>(vad.stepSamples()) / kFrame;
    bool speaking = false;
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto begin = static_cast<std::int64_t>(f * kFrame);
        // An event counts from the first frame that begins at or after it: a start at sample 1000
        // leaves frame 1 (from 512) silent and turns on frame 2 (from 1024). The loop takes
        // several events within one frame, the last one deciding, and relies on events being in
        // ascending order.
        while (next < events.size() && events[next].sample <= begin) {
            speaking = events[next].kind == quorix::VadEventKind::SpeechStart;
            ++next;
        }
        d.state[f] = speaking;
        const std::size_t step = f / framesPerStep;
        // Frames past the last step stay false instead of reading beyond the end.
        d.raw[f] = step < steps.size() && steps[step] >= vad.options().threshold;
    }
    return d;
}

// The noise has zero mean, so its deviation is its RMS: 20 dB gives a tenth of the speech level, 0
// dB the same level. The same seed repeats the same noise.
std::vector<float> withNoise(const std::vector<float>& clean, double speechRms, double snrDb, unsigned seed) {
    std::vector<float> mixed = clean;
    // Infinity stands for the clean clip. It has to leave here, because the formula below would
    // give a deviation of 0, which the distribution does not allow.
    if (std::isinf(snrDb)) {
        return mixed;
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, speechRms / std::pow(10.0, snrDb / 20.0));
    for (float& sample : mixed) {
        sample = static_cast<float>(sample + noise(random));
    }
    return mixed;
}

}  // namespace

int main() {
    if (!quorix::test::speechToolsAvailable()) {
        std::fprintf(stderr, "espeak-ng and sox are needed to make the test set\n");
        return 1;
    }
    const std::string modelPath = std::string(QUORIX_SHARED_MODELS_DIR) + "/silero-vad-v6.2.0.ggml.bin";
    // Stays null when the model file is absent, which only drops the network rows; a file that is
    // there but fails to load ends the run.
    std::unique_ptr<quorix::SileroVad> network;
    if (std::filesystem::exists(modelPath)) {
        auto loaded = quorix::SileroVad::load(modelPath);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
            return 1;
        }
        network = std::move(*loaded);
    } else {
        std::fprintf(stderr, "silero-vad-v6.2.0.ggml.bin is absent: only the energy fallback is measured\n");
    }
    const quorix::EnergyVad energy;

    const std::vector<quorix::test::SpokenSentence> script = {
        {"Good morning everyone, thank you for joining the weekly planning meeting.", 1.4},
        {"First we will look at the release schedule for the next quarter.", 0.6},
        {"Then each team gives a short update.", 2.5},
        {"The database migration finished on Tuesday without any data loss.", 0.9},
        {"We still need a decision on the new pricing page.", 3.0},
        {"Could someone from design send the latest mock-ups before Friday?", 0.5},
        {"Yes, I will share them this afternoon.", 1.8},
        {"Great. Let us move on to the hiring plan.", 2.2},
    };
    const std::vector<std::string> voices = {"en", "en-us+f3", "en-gb-scotland"};
    std::vector<SpeechClip> clips;
    for (const std::string& voice : voices) {
        quorix::test::SpeechClipOptions options;
        options.voice = voice;
        auto clip = quorix::test::makeSpeechClip(script, options);
        if (!clip) {
            std::fprintf(stderr, "%s\n", clip.error().c_str());
            return 1;
        }
        clips.push_back(std::move(*clip));
    }
    // The clips change only the voice, so the default speech level applies to all of them and
    // serves as the reference for the noise.
    const quorix::test::SpeechClipOptions defaults;
    double seconds = 0;
    long speechFrames = 0;
    long allFrames = 0;
    for (const SpeechClip& clip : clips) {
        seconds += double(clip.samples.size()) / SpeechClip::kSampleRate;
        for (std::size_t f = 0; f < clip.samples.size() / kFrame; ++f) {
            // Truth is read at the middle sample of a frame (256 for frame 0), the same rule as in
            // the scoring loop below, so the printed share matches the frames scored.
            speechFrames += clip.isSpeech(static_cast<std::int64_t>(f * kFrame + kFrame / 2));
            ++allFrames;
        }
    }
    std::printf("Test set: %zu voices x %zu sentences, %.1f s of audio, %ld frames of 32 ms, %.0f%% speech;\n",
                voices.size(), script.size(), seconds, allFrames, 100.0 * double(speechFrames) / double(allFrames));
    std::printf("speech at %.3f RMS (about -26 dBFS), white Gaussian noise, fed in 4096-sample batches.\n\n",
                double(defaults.speechRms));
    std::printf("%-8s | %-34s | %9s | %6s | %6s\n", "SNR", "detector", "precision", "recall", "F1");
    std::printf("---------+------------------------------------+-----------+--------+-------\n");
    for (const double snr : {std::numeric_limits<double>::infinity(), 20.0, 10.0, 0.0}) {
        Score networkState;
        Score networkRaw;
        Score energyState;
        // Restarts at each level, so a given clip gets the same seed at 20, 10 and 0 dB and the
        // levels differ in noise strength, not in the draw.
        unsigned seed = 1;
        for (const SpeechClip& clip : clips) {
            // Mixed once per clip, so both detectors judge identical samples.
            const std::vector<float> audio = withNoise(clip.samples, defaults.speechRms, snr, seed++);
            const std::size_t frames = audio.size() / kFrame;
            const Decisions fromEnergy = decide(energy, audio);
            // Its vectors stay empty without a network, so they may be indexed only under the
            // `network` check.
            Decisions fromNetwork;
            if (network) {
                fromNetwork = decide(*network, audio);
            }
            for (std::size_t f = 0; f < frames; ++f) {
                const bool truth = clip.isSpeech(static_cast<std::int64_t>(f * kFrame + kFrame / 2));
                energyState.add(truth, fromEnergy.state[f]);
                if (network) {
                    networkState.add(truth, fromNetwork.state[f]);
                    networkRaw.add(truth, fromNetwork.raw[f]);
                }
            }
        }
        const std::string label = std::isinf(snr) ? "clean" : std::to_string(int(snr)) + " dB";
        const auto row = [&label](const char* name, const Score& s) {
            std::printf("%-8s | %-34s | %9.3f | %6.3f | %6.3f\n", label.c_str(), name, s.precision(), s.recall(), s.f1());
        };
        if (network) {
            row("network, speech state from events", networkState);
            // The 0.85 is only printed text; the decision uses the detector's own threshold, so
            // the two have to be kept in step.
            row("network, step probability >= 0.85", networkRaw);
        }
        row("energy fallback (over the noise floor)", energyState);
    }
    return 0;
}
