/*
 * Runs a voice-activity network over a stream of audio that arrives in pieces of whatever length.
 * The detector holds only the loaded model and the options, while everything that changes along a
 * stream lives in a VadState the caller keeps. A stream starts with makeState(), and each
 * process() call returns an updated state that has to be passed to the next call. Samples are
 * gathered into full windows, run through the network in batches, and the resulting probabilities
 * go through the state's hysteresis to yield events.
 */
#include "engine/vad/silero_vad.h"

#include "engine/vad/silero_model_file.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorix {

namespace {

// A NaN or infinity would otherwise reach the LSTM's hidden and cell values, which every later
// step reads, so one bad sample could spoil the rest of the stream.
float sanitized(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

}  // namespace

SileroVad::SileroVad(std::shared_ptr<const SileroModel> model, const VadOptions& options)
    : model_(std::move(model)), options_(options) {}

SileroVad::~SileroVad() = default;

std::expected<std::unique_ptr<SileroVad>, VadModelError> SileroVad::load(const std::filesystem::path& modelFile,
                                                                         const VadOptions& options) {
    // Options are checked before the file is read, so bad options are reported even when the model
    // is unreadable too.
    if (const std::string problem = options.validationError(); !problem.empty()) {
        return std::unexpected(VadModelError{VadModelError::Kind::BadOptions, problem});
    }
    auto model = readSileroModelFile(modelFile);
    if (!model) {
        return std::unexpected(model.error());
    }
    return std::unique_ptr<SileroVad>(new SileroVad(std::make_shared<const SileroModel>(std::move(*model)), options));
}

std::expected<std::unique_ptr<SileroVad>, VadModelError> SileroVad::fromBytes(std::span<const std::byte> modelBytes,
                                                                              const VadOptions& options) {
    if (const std::string problem = options.validationError(); !problem.empty()) {
        return std::unexpected(VadModelError{VadModelError::Kind::BadOptions, problem});
    }
    auto model = parseSileroModel(modelBytes);
    if (!model) {
        return std::unexpected(model.error());
    }
    return std::unique_ptr<SileroVad>(new SileroVad(std::make_shared<const SileroModel>(std::move(*model)), options));
}

std::string SileroVad::modelVersion() const {
    const SileroModelVersion& v = model_->version;
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The zeroed vectors get the sizes process() later compares with the network, so a state fits only
// models with the same dimensions.
VadState SileroVad::makeState() const {
    const SileroNetwork& net = model_->network;
    VadState state;
    state.kind_ = VadState::Kind::Network;
    state.hidden_.assign(static_cast<std::size_t>(net.lstmHidden), 0.0f);
    state.cell_.assign(static_cast<std::size_t>(net.lstmHidden), 0.0f);
    state.context_.assign(static_cast<std::size_t>(net.contextSize), 0.0f);
    state.pending_.reserve(static_cast<std::size_t>(net.windowSize));
    return state;
}

std::expected<VadResult, std::string> SileroVad::process(const VadState& state, std::span<const float> samples) const {
    const SileroNetwork& net = model_->network;
    const auto window = static_cast<std::size_t>(net.windowSize);
    const auto context = static_cast<std::size_t>(net.contextSize);
    // The network writes hidden and cell values through raw pointers, so their sizes must match.
    // Keeping pending below one window also stops the subtraction that computes `take` from
    // wrapping.
    if (state.kind_ != VadState::Kind::Network || state.hidden_.size() != static_cast<std::size_t>(net.lstmHidden) ||
        state.cell_.size() != state.hidden_.size() || state.context_.size() != context ||
        state.pending_.size() >= window) {
        return std::unexpected(std::string("the stream state was not made by this voice-activity detector"));
    }

    // Work happens on a copy, leaving the caller's state as it was.
    VadResult result{state, 0.0f, {}, {}};
    VadState& s = result.state;
    s.pending_.reserve(window);
    SileroNetwork::Scratch scratch;
    net.prepare(scratch);
    // The context, then the windows of up to kBatchSteps steps, which run through the network together.
    std::vector<float> input;
    input.reserve(context + SileroNetwork::kBatchSteps * window);
    std::array<float, SileroNetwork::kBatchSteps> probabilities{};

    std::size_t next = 0;
    for (;;) {
        // The windows follow the context without gaps, so each later step finds its context in the
        // tail of the window before it.
        input.assign(s.context_.begin(), s.context_.end());
        int count = 0;
        while (count < SileroNetwork::kBatchSteps && next < samples.size()) {
            const std::size_t take = std::min(window - s.pending_.size(), samples.size() - next);
            for (std::size_t i = 0; i < take; ++i) {
                s.pending_.push_back(sanitized(samples[next + i]));
            }
            next += take;
            // The samples have run out; the partial window waits in the state for the next call.
            // With 512-sample windows and nothing pending, 1300 samples give two steps and leave
            // 276.
            if (s.pending_.size() < window) {
                break;
            }
            input.insert(input.end(), s.pending_.begin(), s.pending_.end());
            s.pending_.clear();
            ++count;
        }
        if (count == 0) {
            break;
        }
        net.steps(input.data(), count, s.hidden_.data(), s.cell_.data(), probabilities.data(), scratch);
        std::copy(input.end() - static_cast<std::ptrdiff_t>(context), input.end(), s.context_.begin());

        for (int b = 0; b < count; ++b) {
            const float probability = probabilities[static_cast<std::size_t>(b)];
            // Positions count only samples already run through the network, not pending ones.
            const std::int64_t stepStart = s.position_;
            s.position_ += net.windowSize;
            result.stepProbabilities.push_back(probability);
            result.probability = std::max(result.probability, probability);
            if (auto event = s.hysteresis_.update(probability, stepStart, net.windowSize, options_)) {
                result.events.push_back(*event);
            }
        }
    }
    return result;
}

}  // namespace quorix
