/*
 * Turns audio samples into timed text segments. transcribe waits for the process-wide turn and
 * hands over to State::run, which checks the input, computes one spectrum for all the audio and
 * walks through it with seek. Each window is encoded, given to the decoder and decoded at one
 * temperature after another until the quality is accepted. Finished slices become segments and
 * also history, which prompts later windows. Encoder and decoder share one workspace, so a window
 * must be fully decoded before the next one is encoded.
 */
#include "engine/whisper/whisper_context.h"

#include "engine/whisper/logit_rules.h"
#include "engine/whisper/mel_spectrogram.h"
#include "engine/whisper/tensor_ops.h"
#include "engine/whisper/thread_pool.h"
#include "engine/whisper/whisper_decoder.h"
#include "engine/whisper/whisper_encoder.h"
#include "engine/whisper/workspace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace quorix::whisper {

namespace {

constexpr int kSampleRate = 16000;
constexpr int kWindowFrames = WhisperEncoder::kFrames;
constexpr size_t kWindowSamples = 30 * kSampleRate;
// A timestamp step is two frames long: timestamp 50 and frame 100 both stand for 1.0 s.
constexpr double kSecondsPerFrame = 0.01;
constexpr double kSecondsPerTimestamp = 0.02;

int resolveThreads(int requested) {
    if (requested > 0) return requested;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The matrix library's thread count is process-wide: transcriptions take turns.
std::timed_mutex& computeMutex() {
    // One mutex for all contexts of the process, created on first use.
    static std::timed_mutex mutex;
    return mutex;
}

// How often a transcription waiting for its turn looks at its cancellation flag.
constexpr std::chrono::milliseconds kTurnPollInterval{50};

struct Attempt {
    std::vector<int> tokens;  // sampled, without the end of text
    WindowQuality quality;
    float temperature = 0.0f;
};

}  // namespace

// Members are built in the order they are declared: the tokenizer, mel, encoder and decoder read
// the model, and the last two also take pool and workspace by reference. Keep those above their
// users, which also makes them outlive their users on destruction.
struct WhisperContext::State {
    State(std::shared_ptr<const WhisperModel> m, int threads)
        : model(std::move(m)),
          tokenizer(model->vocabulary(), model->hparams().nVocab),
          pool(threads),
          mel(model->melFilters(), model->hparams().nMels),
          encoder(*model, pool, workspace),
          decoder(*model, pool, workspace) {}

    std::shared_ptr<const WhisperModel> model;
    WhisperTokenizer tokenizer;
    ThreadPool pool;
    MelSpectrogram mel;
    Workspace workspace;  // the encoder's buffers, then the decoder's caches of the same window
    WhisperEncoder encoder;
    WhisperDecoder decoder;
    // Holds one run of vocabulary scores per row asked of the decoder, and the next forward
    // overwrites it.
    std::vector<float> logits;

    bool cancelled(const TranscriptionCallbacks& callbacks) const {
        return callbacks.shouldCancel != nullptr && callbacks.shouldCancel(callbacks.userData);
    }

    // Feeds the start of transcript alone and takes the best-scoring language token, of which at
    // most 100 directly after it are compared. On a tie the lower id wins. The window's audio must
    // already be set, and the decoder is reset on both sides so that the probe is no part of the
    // real decoding.
    int detectLanguage() {
        const int sot = tokenizer.startOfTranscript();
        const int rows[] = {0};
        decoder.reset();
        decoder.forward(std::span<const int>(&sot, 1), rows, logits);
        decoder.reset();
        const int first = sot + 1;
        const int count = std::min(tokenizer.languageCount(), 100);
        int best = first;
        for (int t = first; t < first + count; ++t) {
            if (logits[static_cast<size_t>(t)] > logits[static_cast<size_t>(best)]) best = t;
        }
        return best;
    }

    // Collects the ids that may not be sampled at any step. The no-speech token is among them, yet
    // decodeOnce can still measure its probability because it reads the raw scores before
    // suppression. Without timestamps, everything from the no-timestamps token to the end of the
    // vocabulary is barred as well.
    std::vector<int> alwaysSuppressed(const DecodingOptions& options) const {
        std::vector<int> ids = options.suppressTokens;
        for (int t : {tokenizer.startOfTranscript(), tokenizer.startOfPrevious(), tokenizer.startOfLm(),
                      tokenizer.translate(), tokenizer.transcribe(), tokenizer.noSpeech()}) {
            ids.push_back(t);
        }
        for (int i = 0; i < tokenizer.languageCount(); ++i) ids.push_back(tokenizer.startOfTranscript() + 1 + i);
        if (options.withoutTimestamps) {
            for (int t = tokenizer.noTimestamps(); t < tokenizer.vocabularySize(); ++t) ids.push_back(t);
        }
        return ids;
    }

    // Decodes the current window once at one temperature; nothing when cancelled.
    std::optional<Attempt> decodeOnce(const std::vector<int>& initial, size_t sotIndex, const DecodingOptions& options,
                                      float temperature, std::mt19937_64& random,
                                      const std::vector<int>& suppressed, const std::vector<int>& blank,
                                      const TranscriptionCallbacks& callbacks) {
        const TokenLayout layout{tokenizer.endOfText(), tokenizer.noTimestamps(), tokenizer.timestampBegin(),
                                 tokenizer.vocabularySize()};
        const int nVocab = tokenizer.vocabularySize();
        std::optional<int> maxInitial;
        if (options.maxInitialTimestamp) {
            // Seconds become timestamp steps: 1.0 s gives 50.
            maxInitial = static_cast<int>(std::lround(*options.maxInitialTimestamp / kSecondsPerTimestamp));
        }
        // The initial tokens and the sampled ones share the decoder's capacity. With a capacity of
        // 448, 230 initial tokens and a sampleLength of 224, room and limit are both 218. A
        // sampleLength of 0 or less counts as 1.
        const int room = decoder.capacity() - static_cast<int>(initial.size());
        const int limit = std::min(std::max(options.sampleLength, 1), room);

        Attempt attempt;
        attempt.temperature = temperature;
        decoder.reset();
        // Two rows come back: the scores after the start of transcript, then those after the last
        // initial token. They may be the same position, and logits still holds two rows.
        const int rows[] = {static_cast<int>(sotIndex), static_cast<int>(initial.size()) - 1};
        decoder.forward(initial, rows, logits);
        {
            const std::vector<float> sotLogProbs =
                logSoftmax(std::span<const float>(logits.data(), static_cast<size_t>(nVocab)));
            attempt.quality.noSpeechProb = std::exp(sotLogProbs[static_cast<size_t>(tokenizer.noSpeech())]);
        }
        // The second row is copied, since the rules below edit the scores in place.
        std::vector<float> current(logits.begin() + nVocab, logits.begin() + 2 * nVocab);
        double sumLogProb = 0.0;
        for (int step = 0; step < limit; ++step) {
            if (step == 0 && options.suppressBlank) suppressBlank(current, blank, tokenizer.endOfText());
            suppressTokens(current, suppressed);
            if (!options.withoutTimestamps) applyTimestampRules(current, attempt.tokens, layout, maxInitial);
            // Taken after the rules have edited the scores, so the log probability is relative to
            // what they left.
            const float normaliser = logSumExp(current);
            const int token = selectToken(current, temperature, options.topK, random);
            const float logProb = current[static_cast<size_t>(token)] - normaliser;
            // The end of text is added to the sum before the loop ends, although it is not stored
            // in tokens.
            sumLogProb += logProb;
            if (step == 0) attempt.quality.firstTokenLogProb = logProb;
            if (token == tokenizer.endOfText()) break;
            attempt.tokens.push_back(token);
            // The last token is not fed back, as nothing would read the scores that follow it.
            if (step + 1 == limit) break;
            if (cancelled(callbacks)) return std::nullopt;
            const int next[] = {token};
            const int last[] = {0};
            decoder.forward(next, last, logits);
            current.assign(logits.begin(), logits.begin() + nVocab);
        }
        // The extra 1 stands for the end of text: two tokens at -0.2 and -0.4 and an end at -0.3
        // give -0.9 / 3 = -0.3. It also keeps the divisor above zero when no token was kept.
        attempt.quality.averageLogProb = static_cast<float>(sumLogProb / (static_cast<double>(attempt.tokens.size()) + 1.0));
        std::vector<int> text;
        for (int t : attempt.tokens) {
            // Ids from the end of text upwards are control tokens and timestamps, which would
            // distort the ratio.
            if (t < tokenizer.endOfText()) text.push_back(t);
        }
        const std::string decoded = tokenizer.decode(text);
        const size_t first = decoded.find_first_not_of(" \t\n\r");
        const size_t last = decoded.find_last_not_of(" \t\n\r");
        // The ratio is measured on trimmed text. Empty or blank text has no first character to
        // find and gets 0, and last is not used then.
        attempt.quality.compressionRatio =
            first == std::string::npos ? 0.0f : compressionRatio(std::string_view(decoded).substr(first, last - first + 1));
        return attempt;
    }

    std::expected<TranscriptionResult, WhisperError> run(std::span<const float> samples, const DecodingOptions& options,
                                                         const TranscriptionCallbacks& callbacks) {
        TranscriptionResult result;
        // The exp and erf loops of vector_math.cpp are built with -ffast-math, which assumes
        // finite values, so NaN and infinity are stopped here.
        for (float s : samples) {
            if (!std::isfinite(s)) {
                return std::unexpected(WhisperError{WhisperError::Code::invalidInput, "the samples hold a non-finite value"});
            }
        }
        if (options.temperatureFallbackCount < 0 || options.temperatureFallbackCount > 100 ||
            !std::isfinite(options.temperature) || options.temperature < 0.0f ||
            !std::isfinite(options.temperatureIncrementOnFallback)) {
            return std::unexpected(WhisperError{WhisperError::Code::invalidInput,
                                                "temperatures must be finite and not negative, with 0 to 100 fallbacks"});
        }
        // The decoder uses a token id directly as a row index into its embedding table, so an id
        // out of range would read outside it. Special tokens are refused too, since they would
        // break the layout built around the start of transcript.
        for (const std::vector<int>* list : {&options.promptTokens, &options.prefixTokens}) {
            for (int token : *list) {
                if (token < 0 || token >= tokenizer.specialTokenBegin()) {
                    return std::unexpected(WhisperError{WhisperError::Code::invalidInput,
                                                        "prompt token " + std::to_string(token) + " is not a text token"});
                }
            }
        }
        const int nMels = model->hparams().nMels;
        const std::vector<float> spectrum = mel.compute(samples, kWindowSamples);
        // The spectrum is stored band after band, totalFrames values each, which includes padding.
        // contentFrames counts the frames of the real samples only and ends the loop. Audio
        // shorter than one hop gives 0 frames and an empty result.
        const size_t totalFrames = spectrum.size() / static_cast<size_t>(nMels);
        const int contentFrames = static_cast<int>(samples.size() / MelSpectrogram::kHop);
        const double duration = static_cast<double>(samples.size()) / kSampleRate;

        const std::vector<int> suppressed = alwaysSuppressed(options);
        const std::vector<int> blank = tokenizer.encode(" ");
        // Created once per run: all windows and retries draw from one sequence, so an extra retry
        // shifts the random draws of what follows.
        std::mt19937_64 random(options.seed);

        std::optional<int> languageToken;
        if (tokenizer.isMultilingual()) {
            // With no language given, "en" is the starting value, which detection may replace on
            // the first window. A model that is not multilingual leaves the token empty, and the
            // head then carries neither language nor task.
            languageToken = tokenizer.languageToken(options.language.empty() ? "en" : options.language);
            if (!languageToken) {
                return std::unexpected(WhisperError{WhisperError::Code::invalidInput,
                                                    "unknown language code '" + options.language + "'"});
            }
        }
        result.language = "en";

        std::vector<int> history;
        // History is not erased: only tokens from this index on are offered as a prompt, so moving
        // it to the end drops the earlier context.
        size_t historyResetAt = 0;
        std::vector<float> window(static_cast<size_t>(nMels) * kWindowFrames);
        int seek = 0;
        bool languageChosen = !tokenizer.isMultilingual() || !options.language.empty() || !options.detectLanguage;
        if (tokenizer.isMultilingual() && languageChosen) result.language = std::string(tokenizer.languageCode(*languageToken));

        while (seek < contentFrames) {
            if (cancelled(callbacks)) return cancelledError();
            const int windowFrames = std::min(kWindowFrames, contentFrames - seek);
            // The encoder gets a full window even when fewer real frames remain, so the last
            // copies run on into the padding. Band m starts at m * totalFrames + seek in the
            // spectrum but at m * kWindowFrames in the window.
            for (int m = 0; m < nMels; ++m) {
                std::memcpy(window.data() + static_cast<size_t>(m) * kWindowFrames,
                            spectrum.data() + static_cast<size_t>(m) * totalFrames + static_cast<size_t>(seek),
                            sizeof(float) * kWindowFrames);
            }
            // The audio is encoded once per window, and every temperature attempt reuses the
            // caches that setAudio fills.
            decoder.setAudio(encoder.encode(window.data()));
            if (!languageChosen) {
                languageToken = detectLanguage();
                result.language = std::string(tokenizer.languageCode(*languageToken));
                languageChosen = true;
            }

            // The window's fixed start (start of transcript, language, task, prefix) and as much of
            // the prompt as leaves room to sample.
            const size_t capacity = static_cast<size_t>(decoder.capacity());
            std::vector<int> head{tokenizer.startOfTranscript()};
            if (languageToken) {
                head.push_back(*languageToken);
                head.push_back(options.task == DecodingOptions::Task::translate ? tokenizer.translate()
                                                                                : tokenizer.transcribe());
            }
            if (options.withoutTimestamps) head.push_back(tokenizer.noTimestamps());
            // The prefix may take a quarter of the capacity, 112 of 448 tokens, and a longer one
            // loses its end.
            const size_t prefixCount = std::min(options.prefixTokens.size(), capacity / 4);
            head.insert(head.end(), options.prefixTokens.begin(),
                        options.prefixTokens.begin() + static_cast<std::ptrdiff_t>(prefixCount));

            // The caller's prompt comes before the history, so it is the first to go when the
            // front is cut.
            std::vector<int> prompt = options.promptTokens;
            prompt.insert(prompt.end(), history.begin() + static_cast<std::ptrdiff_t>(historyResetAt), history.end());
            // The 2 leaves a place for the start-of-previous token and one sampled token. With a
            // capacity of 448 and a head of 4 the budget is min(223, 442) = 223, so a prompt of
            // 300 loses its oldest 77 tokens. The inner min keeps the unsigned subtraction from
            // wrapping when the head is too long.
            const size_t promptBudget = std::min(capacity / 2 - 1, capacity - std::min(capacity, head.size() + 2));
            std::vector<int> initial;
            if (!prompt.empty() && promptBudget > 0) {
                initial.push_back(tokenizer.startOfPrevious());
                const size_t skip = prompt.size() > promptBudget ? prompt.size() - promptBudget : 0;
                initial.insert(initial.end(), prompt.begin() + static_cast<std::ptrdiff_t>(skip), prompt.end());
            }
            // The start of transcript sits behind the prompt, and at 0 without one. decodeOnce
            // reads the no-speech probability at this position.
            const size_t sotIndex = initial.size();
            initial.insert(initial.end(), head.begin(), head.end());

            std::optional<Attempt> chosen;
            // If no attempt is good enough, the last one stays chosen. The list must hold at least
            // one temperature, because chosen is dereferenced below.
            for (float temperature : fallbackTemperatures(options)) {
                std::optional<Attempt> attempt =
                    decodeOnce(initial, sotIndex, options, temperature, random, suppressed, blank, callbacks);
                if (!attempt) return cancelledError();
                chosen = std::move(attempt);
                if (!needsFallback(chosen->quality, options)) break;
            }

            const double offset = seek * kSecondsPerFrame;
            if (isSilence(chosen->quality, options)) {
                // A silent window is skipped whole: it adds no segment and leaves the history as
                // it was.
                seek += windowFrames;
            } else {
                const WindowSplit split = splitWindow(chosen->tokens, tokenizer.timestampBegin(), windowFrames);
                // Only the finished segments condition what follows: an unfinished tail is decoded
                // again at the start of the next window.
                for (const TokenSlice& slice : split.slices) {
                    addSegment(result, *chosen, slice, offset, duration, options);
                    history.insert(history.end(), chosen->tokens.begin() + static_cast<std::ptrdiff_t>(slice.begin),
                                   chosen->tokens.begin() + static_cast<std::ptrdiff_t>(slice.end));
                }
                // The advance must be above zero, or the loop would decode the same window again.
                seek += split.advanceFrames;
                // Text sampled above 0.5 is too random to steer the next window. The reset comes
                // after the insertion, so this window's tokens are dropped from the prompt as
                // well.
                if (!options.conditionOnPreviousText || chosen->temperature > 0.5f) historyResetAt = history.size();
            }
            if (callbacks.progress != nullptr) {
                callbacks.progress(std::min(1.0f, static_cast<float>(seek) / static_cast<float>(contentFrames)),
                                   callbacks.userData);
            }
        }
        return result;
    }

    // Times past the end of the audio (a timestamp in the padding of the last window) are clamped.
    void addSegment(TranscriptionResult& result, const Attempt& attempt, const TokenSlice& slice, double offset,
                    double duration, const DecodingOptions& options) const {
        std::vector<int> text;
        for (size_t i = slice.begin; i < slice.end; ++i) {
            if (attempt.tokens[i] < tokenizer.endOfText()) text.push_back(attempt.tokens[i]);
        }
        // A slice holding only timestamps yields no segment.
        if (text.empty()) return;
        TranscriptionSegment segment;
        // With an offset of 25 s, an endIndex of 150 gives 28 s. The end is clamped to the
        // duration first and the start then to the end, so a segment never runs backwards.
        segment.end = static_cast<float>(std::min(duration, offset + slice.endIndex * kSecondsPerTimestamp));
        segment.start = std::min(segment.end, static_cast<float>(offset + slice.startIndex * kSecondsPerTimestamp));
        const std::string plain = tokenizer.decode(text);
        segment.text = plain;
        if (!options.skipSpecialTokens) {
            // Text was found, so the slice is not empty and both indexes are valid. The timestamp
            // tokens go into the segment's text only, while result.text takes the plain form.
            const int first = attempt.tokens[slice.begin];
            const int last = attempt.tokens[slice.end - 1];
            if (first >= tokenizer.timestampBegin()) segment.text = tokenizer.tokenText(first) + segment.text;
            if (last >= tokenizer.timestampBegin() && slice.end - 1 != slice.begin) segment.text += tokenizer.tokenText(last);
        }
        segment.tokens.assign(attempt.tokens.begin() + static_cast<std::ptrdiff_t>(slice.begin),
                              attempt.tokens.begin() + static_cast<std::ptrdiff_t>(slice.end));
        // These figures describe the whole attempt, so segments of one window share the same
        // values.
        segment.avgLogProb = attempt.quality.averageLogProb;
        segment.compressionRatio = attempt.quality.compressionRatio;
        segment.noSpeechProb = attempt.quality.noSpeechProb;
        segment.temperature = attempt.temperature;
        result.text += plain;
        result.segments.push_back(std::move(segment));
    }

    static std::unexpected<WhisperError> cancelledError() {
        return std::unexpected(WhisperError{WhisperError::Code::cancelled, "the transcription was cancelled"});
    }
};

WhisperContext::WhisperContext(std::shared_ptr<const WhisperModel> model, ContextParams params)
    : state_(std::make_unique<State>(std::move(model), resolveThreads(params.threads))) {}

WhisperContext::~WhisperContext() = default;

const WhisperTokenizer& WhisperContext::tokenizer() const { return state_->tokenizer; }

int WhisperContext::threadCount() const { return state_->pool.threadCount(); }

std::expected<TranscriptionResult, WhisperError> WhisperContext::transcribe(std::span<const float> samples,
                                                                            const DecodingOptions& options,
                                                                            const TranscriptionCallbacks& callbacks) {
    // A transcription that never stops may hold the turn for good: waiting for it honours
    // cancellation, so the caller is not stuck behind it.
    std::unique_lock lock(computeMutex(), std::defer_lock);
    // Waiting in short slices bounds the delay before a cancellation is noticed to about 50 ms.
    while (!lock.try_lock_for(kTurnPollInterval)) {
        if (state_->cancelled(callbacks)) return State::cancelledError();
    }
    // Built after the lock is taken and destroyed before it is released, so its hold on the
    // process-wide setting stays within this turn.
    const SingleThreadedBlas blas;
    return state_->run(samples, options, callbacks);
}

}  // namespace quorix::whisper
