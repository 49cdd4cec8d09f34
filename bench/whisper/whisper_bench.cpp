// Prints, for models of the tiny, base and small sizes with generated weights, each stored once
// with half-precision matrices (as the published files are) and once as a single-precision copy
// of the same values:
// - the peak memory of loading the model and transcribing 30 s, against the file's size;
// - the real-time factor (compute time / audio time) of the encoder, of one 30-second window
//   (encoder + 100 decoded tokens) and of a whole transcription of 30 s of audio (generated
//   weights decode the full sample length and may need a second window), at one thread and at
//   every core. Timing does not depend on the weight values;
// - the encoder time of the f16 file against its f32 copy, run in turns (best of five each);
// - a decoding step (one token): its time, the decoder weight bytes it reads, the effective read
//   rate that makes, and the machine's read bandwidth at the same thread count measured right
//   before it (every thread summing its own part of a 1 GiB buffer, best of five).
//
// Usage: whisper_bench [--threads=N[,M...]] [tiny|base|small ...]   (all three sizes when none is
// named; 1 thread and every core unless --threads names the counts)

#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_context.h"
#include "engine/whisper/whisper_decoder.h"
#include "engine/whisper/whisper_encoder.h"
#include "process_measures.h"
#include "test_model_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace quorix::whisper;
using Clock = quorix::bench::SteadyClock;
using quorix::bench::resetPeak;
using quorix::bench::secondsSince;
using quorix::bench::statusKb;

struct Size {
    const char* name;
    int state;
    int heads;
    int layers;
};

constexpr Size kSizes[] = {{"tiny", 384, 6, 4}, {"base", 512, 8, 6}, {"small", 768, 12, 12}};
constexpr double kWindowSeconds = 30.0;
constexpr int kDecodedTokens = 100;
constexpr double kMiB = 1024.0 * 1024.0;

std::vector<float> speechLikeAudio(double duration) {
    std::vector<float> samples(static_cast<size_t>(duration * 16000));
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * (150.0 + 50.0 * std::sin(3.0 * t)) * t));
    }
    return samples;
}

// Writes both files in a child process, so that generating them leaves nothing in this one's
// memory to blur what is measured.
bool writeModels(const test::TestModelSpec& spec, const std::string& halfPath, const std::string& singlePath) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool written = test::writeTestModelPair(QUORIX_SHARED_MODELS_DIR, halfPath, singlePath, spec);
        _exit(written ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes of one layer's weights and bias.
double layerBytes(const LinearWeights& layer) {
    return static_cast<double>(layer.weight.size() * sizeof(float) + layer.weightHalf.size() * sizeof(uint16_t) +
                               layer.bias.size() * sizeof(float));
}

// The weight bytes a one-token decoding step reads: every decoder layer but the cross-attention
// keys and values (computed once per window), and the token embedding for the logits.
double decoderStepBytes(const WhisperModel& model) {
    double bytes = static_cast<double>(model.tokenEmbedding.size() * sizeof(float) +
                                       model.tokenEmbeddingHalf.size() * sizeof(uint16_t));
    for (const DecoderBlockWeights& block : model.decoderBlocks) {
        for (const LinearWeights* layer : {&block.query, &block.key, &block.value, &block.out, &block.crossQuery,
                                           &block.crossOut, &block.fc1, &block.fc2}) {
            bytes += layerBytes(*layer);
        }
    }
    return bytes;
}

// Read bandwidth in bytes per second with `threads` threads, each summing its own part of a
// 1 GiB buffer (written first, so every page is resident); the best of five passes.
double readBandwidth(int threads) {
    constexpr size_t kFloats = size_t{1} << 28;
    std::vector<float> buffer(kFloats, 1.0f);
    std::vector<double> sums(static_cast<size_t>(threads));
    double best = 0.0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = Clock::now();
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t) {
            readers.emplace_back([&, t] {
                const size_t begin = kFloats / static_cast<size_t>(threads) * static_cast<size_t>(t);
                const size_t end = t + 1 == threads ? kFloats : begin + kFloats / static_cast<size_t>(threads);
                float lanes[16] = {};
                for (size_t i = begin; i + 16 <= end; i += 16) {
                    for (int l = 0; l < 16; ++l) lanes[l] += buffer[i + static_cast<size_t>(l)];
                }
                double sum = 0.0;
                for (float lane : lanes) sum += lane;
                sums[static_cast<size_t>(t)] = sum;
            });
        }
        for (std::thread& reader : readers) reader.join();
        best = std::max(best, static_cast<double>(kFloats * sizeof(float)) / secondsSince(start));
    }
    return best;
}

std::expected<TranscriptionResult, WhisperError> transcribe(const std::shared_ptr<const WhisperModel>& model,
                                                            int threads, const std::vector<float>& audio,
                                                            int& windows) {
    WhisperContext context(model, ContextParams{threads});
    DecodingOptions options = DecodingOptions::defaults();
    options.language = "en";
    options.temperatureFallbackCount = 0;
    windows = 0;
    TranscriptionCallbacks callbacks;
    callbacks.userData = &windows;
    callbacks.progress = [](float, void* user) { ++*static_cast<int*>(user); };
    return context.transcribe(audio, options, callbacks);
}

void measure(const char* sizeName, const char* label, const std::string& path, const std::vector<int>& threadCounts) {
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));
    const std::vector<float> audio = speechLikeAudio(kWindowSeconds);

    // Memory: loading, then a whole transcription at the most threads asked for.
    resetPeak();
    const long beforeKb = statusKb("VmRSS");
    const auto loadStart = Clock::now();
    auto loaded = WhisperModel::load(path);
    if (!loaded) {
        std::printf("%s: %s\n", sizeName, loaded.error().message.c_str());
        return;
    }
    const double loadSeconds = secondsSince(loadStart);
    const std::shared_ptr<const WhisperModel> model = *loaded;
    int windows = 0;
    transcribe(model, threadCounts.back(), audio, windows);
    const double peak = static_cast<double>(statusKb("VmHWM")) * 1024.0;
    std::printf("%-6s %-8s file %.0f MiB, weights in memory %.0f MiB, load %.2f s | peak memory loading and"
                " transcribing 30 s (%d threads): %.0f MiB = %.2fx the file (%.0f MiB before loading)\n",
                sizeName, label, fileBytes / kMiB, static_cast<double>(model->weightBytes()) / kMiB, loadSeconds,
                threadCounts.back(), peak / kMiB, peak / fileBytes, static_cast<double>(beforeKb) / 1024.0);

    std::vector<float> mel(static_cast<size_t>(model->hparams().nMels) * WhisperEncoder::kFrames);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
    for (int threads : threadCounts) {
        double encodeSeconds = 0.0;
        double windowSeconds = 0.0;
        {
            const SingleThreadedBlas blas;
            ThreadPool pool(threads);
            WhisperEncoder encoder(*model, pool);
            WhisperDecoder decoder(*model, pool);
            encoder.encode(mel.data());  // warm-up: buffers and the matrix library's memory

            const auto encodeStart = Clock::now();
            encoder.encode(mel.data());
            encodeSeconds = secondsSince(encodeStart);

            const auto windowStart = Clock::now();
            decoder.setAudio(encoder.encode(mel.data()));
            std::vector<float> logits;
            const int prefill[] = {50258, 50259, 50359};
            const int lastRow[] = {2};
            decoder.forward(prefill, lastRow, logits);
            const int firstRow[] = {0};
            for (int i = 0; i < kDecodedTokens; ++i) {
                const int token[] = {220 + i};
                decoder.forward(token, firstRow, logits);
            }
            windowSeconds = secondsSince(windowStart);

            // One-token steps on their own, against the bandwidth measured just before them.
            const double bandwidth = readBandwidth(threads);
            constexpr int kSteps = 50;
            decoder.setAudio(encoder.encode(mel.data()));
            decoder.forward(prefill, lastRow, logits);
            const auto stepsStart = Clock::now();
            for (int i = 0; i < kSteps; ++i) {
                const int token[] = {220 + i};
                decoder.forward(token, firstRow, logits);
            }
            const double stepSeconds = secondsSince(stepsStart) / kSteps;
            const double bytes = decoderStepBytes(*model);
            std::printf("%-6s %-8s threads %d: decoder step %.2f ms, %.1f MiB of weights per step, %.1f GB/s"
                        " = %.0f %% of the measured read bandwidth %.1f GB/s\n",
                        sizeName, label, threads, stepSeconds * 1e3, bytes / kMiB, bytes / stepSeconds / 1e9,
                        bytes / stepSeconds / bandwidth * 100.0, bandwidth / 1e9);
        }
        const auto transcribeStart = Clock::now();
        const auto result = transcribe(model, threads, audio, windows);
        const double transcribeSeconds = secondsSince(transcribeStart);
        size_t tokens = 0;
        if (result) {
            for (const auto& s : result->segments) tokens += s.tokens.size();
        }
        std::printf("%-6s %-8s threads %d: encoder %.3f s (RTF %.4f) | window, encoder + %d tokens %.3f s (RTF %.4f)"
                    " | transcribe 30 s %.3f s (RTF %.4f, %d windows, %zu tokens)\n",
                    sizeName, label, threads, encodeSeconds, encodeSeconds / kWindowSeconds, kDecodedTokens,
                    windowSeconds, windowSeconds / kWindowSeconds, transcribeSeconds,
                    transcribeSeconds / kWindowSeconds, windows, tokens);
    }
}

// The encoders of both files, in turns, at every thread count: the best of five runs each, so that
// load from elsewhere on the machine disturbs the comparison as little as possible.
void compareEncoders(const char* sizeName, const std::string& halfPath, const std::string& singlePath,
                     const std::vector<int>& threadCounts) {
    auto half = WhisperModel::load(halfPath);
    auto single = WhisperModel::load(singlePath);
    if (!half || !single) return;
    std::vector<float> mel(static_cast<size_t>((*half)->hparams().nMels) * WhisperEncoder::kFrames);
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
    const SingleThreadedBlas blas;
    for (int threads : threadCounts) {
        ThreadPool pool(threads);
        WhisperEncoder encoders[] = {WhisperEncoder(**half, pool), WhisperEncoder(**single, pool)};
        double best[] = {1e9, 1e9};
        for (int run = 0; run < 6; ++run) {
            for (int which = 0; which < 2; ++which) {
                const auto start = Clock::now();
                encoders[which].encode(mel.data());
                if (run > 0) best[which] = std::min(best[which], secondsSince(start));  // the first run warms up
            }
        }
        std::printf("%-6s threads %d: encoder of the f16 file %.3f s, of its f32 copy %.3f s (%.2fx)\n", sizeName,
                    threads, best[0], best[1], best[0] / best[1]);
    }
}

void run(const Size& size, const std::string& folder, const std::vector<int>& threadCounts) {
    test::TestModelSpec spec;
    spec.header = "whisper-vocab-multilingual.ggml.bin";
    spec.state = size.state;
    spec.heads = size.heads;
    spec.audioLayers = size.layers;
    spec.textLayers = size.layers;
    spec.f16 = true;
    const std::string halfPath = folder + "/" + size.name + "-f16.bin";
    const std::string singlePath = folder + "/" + size.name + "-f32.bin";
    if (!writeModels(spec, halfPath, singlePath)) {
        std::printf("shared model header %s is absent: nothing to measure\n", spec.header.c_str());
        return;
    }
    measure(size.name, "f16", halfPath, threadCounts);
    measure(size.name, "f32 copy", singlePath, threadCounts);
    compareEncoders(size.name, halfPath, singlePath, threadCounts);
    std::remove(halfPath.c_str());
    std::remove(singlePath.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    test::TemporaryFolder folder;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threadCounts{1, cores};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--threads=", 0) == 0) {
            threadCounts.clear();
            std::stringstream counts(argument.substr(10));
            for (std::string count; std::getline(counts, count, ',');) {
                threadCounts.push_back(std::max(1, std::atoi(count.c_str())));
            }
            if (threadCounts.empty()) threadCounts = {1};
        } else {
            names.push_back(argument);
        }
    }
    for (const Size& size : kSizes) {
        bool wanted = names.empty();
        for (const std::string& name : names) wanted = wanted || name == size.name;
        if (wanted) run(size, folder.path(), threadCounts);
    }
    return 0;
}
