#include "engine/diarization/frame_resegmenter.h"

#include "engine/diarization/parallel_pieces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorix {
namespace {

constexpr std::size_t kDims = kCepstra - 1;  // c1..c19; c0 is loudness, not voice
// A speaker needs this many active frames for a model of its own.
constexpr double kMinModelFrames = 100.0;
// Added to every variance, as a share of the mean variance, so a model from few frames stays sane.
constexpr double kVarianceFloor = 0.01;
constexpr double kMinPitchVariance = 1e-3;

struct Accumulator {
    double count = 0.0;
    std::array<double, kDims> sum{};
    std::array<double, kDims * kDims> outer{};
    double voiced = 0.0, pitch = 0.0, pitchSquares = 0.0;

    void add(const VoiceFrame& frame) {
        count += 1.0;
        for (std::size_t i = 0; i < kDims; ++i) {
            const double ci = frame.cepstrum[i + 1];
            sum[i] += ci;
            for (std::size_t j = 0; j <= i; ++j) outer[i * kDims + j] += ci * frame.cepstrum[j + 1];
        }
        if (frame.logPitch > 0.0f) {
            voiced += 1.0;
            pitch += frame.logPitch;
            pitchSquares += static_cast<double>(frame.logPitch) * frame.logPitch;
        }
    }
};

// A Gaussian over c1..c19 (Cholesky factor of the covariance) and one over log pitch.
struct SpeakerModel {
    bool usable = false;
    std::array<double, kDims> mean{};
    std::array<double, kDims * kDims> lower{};  // Cholesky factor, row-major lower triangle
    double logDeterminant = 0.0;
    bool hasPitch = false;
    double pitchMean = 0.0, pitchVariance = 1.0;

    static SpeakerModel from(const Accumulator& a) {
        SpeakerModel model;
        if (a.count < kMinModelFrames) return model;
        std::array<double, kDims * kDims> covariance{};
        double meanVariance = 0.0;
        for (std::size_t i = 0; i < kDims; ++i) model.mean[i] = a.sum[i] / a.count;
        for (std::size_t i = 0; i < kDims; ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                covariance[i * kDims + j] = a.outer[i * kDims + j] / a.count - model.mean[i] * model.mean[j];
            }
            meanVariance += covariance[i * kDims + i] / kDims;
        }
        for (std::size_t i = 0; i < kDims; ++i) covariance[i * kDims + i] += kVarianceFloor * meanVariance + 1e-9;
        // Cholesky: covariance = L L^T.
        for (std::size_t i = 0; i < kDims; ++i) {
            for (std::size_t j = 0; j <= i; ++j) {
                double value = covariance[i * kDims + j];
                for (std::size_t k = 0; k < j; ++k) value -= model.lower[i * kDims + k] * model.lower[j * kDims + k];
                if (i == j) {
                    if (value <= 0.0) return SpeakerModel{};
                    model.lower[i * kDims + i] = std::sqrt(value);
                    model.logDeterminant += 2.0 * std::log(model.lower[i * kDims + i]);
                } else {
                    model.lower[i * kDims + j] = value / model.lower[j * kDims + j];
                }
            }
        }
        if (a.voiced >= kMinModelFrames / 4) {
            model.hasPitch = true;
            model.pitchMean = a.pitch / a.voiced;
            model.pitchVariance = std::max(kMinPitchVariance, a.pitchSquares / a.voiced - model.pitchMean * model.pitchMean);
        }
        model.usable = true;
        return model;
    }

    // The average log-likelihood of the frames the model was learned from, up to the constant
    // shared by all models: -(log det + dims) / 2 for the cepstra, the same for pitch.
    double ownLogLikelihood(const Accumulator& a) const {
        double result = -0.5 * (logDeterminant + static_cast<double>(kDims));
        if (hasPitch && a.count > 0.0) result += -0.5 * (std::log(pitchVariance) + 1.0) * a.voiced / a.count;
        return result;
    }
};

// The log-likelihood of one active frame under every speaker model, up to a constant shared by all
// speakers: the cepstra's Gaussian (a triangular solve with the Cholesky factor) plus, for a voiced
// frame, the pitch's. The models are packed kPack to a vector, so their solves (each a chain of
// divisions that waits on the one before) run side by side; each lane does one model's arithmetic
// in the order a model alone would, so packing never changes a value.
class PackedModels {
public:
    explicit PackedModels(const std::vector<SpeakerModel>& models) : models_(models), packs_((models.size() + kPack - 1) / kPack) {
        // The packs are laid out lane by lane in plain arrays and then copied in whole: a vector is
        // never written one lane at a time, which the optimiser may merge into wider stores that
        // assume more alignment than the vector's storage has. A lane without a usable model (an
        // unusable model's, or one past the last model) solves with the identity; its values are
        // never read.
        std::vector<Lanes> mean(packs_ * kDims, Lanes{});
        std::vector<Lanes> lower(packs_ * kDims * kDims, Lanes{});
        std::vector<Lanes> logDeterminant(packs_, Lanes{});
        for (std::size_t pack = 0; pack < packs_; ++pack) {
            for (std::size_t i = 0; i < kDims; ++i) lower[(pack * kDims + i) * kDims + i].fill(1.0);
        }
        logPitchVariance_.resize(models.size());
        for (std::size_t m = 0; m < models.size(); ++m) {
            const std::size_t pack = m / kPack, lane = m % kPack;
            if (models[m].usable) {
                for (std::size_t i = 0; i < kDims; ++i) {
                    mean[pack * kDims + i][lane] = models[m].mean[i];
                    for (std::size_t k = 0; k <= i; ++k) lower[(pack * kDims + i) * kDims + k][lane] = models[m].lower[i * kDims + k];
                }
            }
            logDeterminant[pack][lane] = models[m].logDeterminant;
            logPitchVariance_[m] = std::log(models[m].pitchVariance);
        }
        mean_ = packed(mean);
        lower_ = packed(lower);
        logDeterminant_ = packed(logDeterminant);
    }

    // out[m] for every model (anything for a model that is not usable).
    void logLikelihoods(const VoiceFrame& frame, double* out) const {
        for (std::size_t pack = 0; pack < packs_; ++pack) {
            const Pack* mean = mean_.data() + pack * kDims;
            const Pack* lower = lower_.data() + pack * kDims * kDims;
            Pack y[kDims];
            Pack quadratic{};
            for (std::size_t i = 0; i < kDims; ++i) {
                Pack value = static_cast<double>(frame.cepstrum[i + 1]) - mean[i];
                for (std::size_t k = 0; k < i; ++k) value -= lower[i * kDims + k] * y[k];
                y[i] = value / lower[i * kDims + i];
                quadratic += y[i] * y[i];
            }
            const Pack result = -0.5 * (quadratic + logDeterminant_[pack]);
            for (std::size_t lane = 0; lane < kPack && pack * kPack + lane < models_.size(); ++lane) out[pack * kPack + lane] = result[lane];
        }
        if (!(frame.logPitch > 0.0f)) return;
        for (std::size_t m = 0; m < models_.size(); ++m) {
            const SpeakerModel& model = models_[m];
            if (!model.hasPitch) continue;
            const double d = frame.logPitch - model.pitchMean;
            out[m] += -0.5 * (d * d / model.pitchVariance + logPitchVariance_[m]);
        }
    }

private:
    static constexpr std::size_t kPack = 4;
    using Pack = double __attribute__((vector_size(kPack * sizeof(double))));
    using Lanes = std::array<double, kPack>;
    static_assert(sizeof(Lanes) == sizeof(Pack));

    static std::vector<Pack> packed(const std::vector<Lanes>& lanes) {
        std::vector<Pack> packs(lanes.size());
        std::memcpy(packs.data(), lanes.data(), lanes.size() * sizeof(Pack));
        return packs;
    }

    const std::vector<SpeakerModel>& models_;
    std::size_t packs_;
    std::vector<Pack> mean_;            // [pack * kDims + i]
    std::vector<Pack> lower_;           // [(pack * kDims + i) * kDims + k], k <= i
    std::vector<Pack> logDeterminant_;  // [pack]
    std::vector<double> logPitchVariance_;
};

// The stretch holding frame `frame` (stretches are in time order and do not overlap).
std::size_t stretchOf(const std::vector<FrameStretch>& stretches, std::size_t frame) {
    const auto it = std::upper_bound(stretches.begin(), stretches.end(), frame,
                                     [](std::size_t f, const FrameStretch& s) { return f < s.firstFrame; });
    return it == stretches.begin() ? 0 : static_cast<std::size_t>(it - stretches.begin()) - 1;
}

Accumulator& operator+=(Accumulator& a, const Accumulator& b) {
    a.count += b.count;
    for (std::size_t i = 0; i < a.sum.size(); ++i) a.sum[i] += b.sum[i];
    for (std::size_t i = 0; i < a.outer.size(); ++i) a.outer[i] += b.outer[i];
    a.voiced += b.voiced;
    a.pitch += b.pitch;
    a.pitchSquares += b.pitchSquares;
    return a;
}

// The Viterbi pass over one stretch: the frames the spans cover (runs of labelled frames) get the
// speaker of the best path, in which a change of speaker costs `switchCost`.
void decodeStretch(const std::vector<VoiceFrame>& frames, std::vector<int>& label, const std::vector<SpeakerModel>& models,
                   const PackedModels& packed, float activeThreshold, float switchCost) {
    const std::size_t k = models.size();
    std::vector<double> score(k, 0.0), next(k), likelihood(k);
    std::vector<int> from;
    for (std::size_t start = 0; start < frames.size();) {
        if (label[start] < 0) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < frames.size() && label[end] >= 0) ++end;
        const std::size_t length = end - start;
        from.assign(length * k, 0);
        for (std::size_t m = 0; m < k; ++m) score[m] = models[m].usable ? 0.0 : -std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < length; ++t) {
            const auto& frame = frames[start + t];
            const bool active = frame.levelDb >= activeThreshold;
            if (active) packed.logLikelihoods(frame, likelihood.data());
            std::size_t best = 0;
            for (std::size_t m = 1; m < k; ++m) {
                if (score[m] > score[best]) best = m;
            }
            for (std::size_t m = 0; m < k; ++m) {
                if (!models[m].usable) {
                    next[m] = -std::numeric_limits<double>::infinity();
                    continue;
                }
                const double stay = score[m];
                const double change = score[best] - switchCost;
                const bool changes = t > 0 && best != m && change > stay;
                from[t * k + m] = changes ? static_cast<int>(best) : static_cast<int>(m);
                next[m] = (changes ? change : stay) + (active ? likelihood[m] : 0.0);
            }
            std::swap(score, next);
        }
        std::size_t state = 0;
        for (std::size_t m = 1; m < k; ++m) {
            if (score[m] > score[state]) state = m;
        }
        for (std::size_t t = length; t-- > 0;) {
            label[start + t] = static_cast<int>(state);
            state = static_cast<std::size_t>(from[t * k + state]);
        }
        start = end;
    }
}

}  // namespace

bool joinSameVoices(const std::vector<FrameStretch>& stretches, SpeakerSpans& result, float activeThreshold, double maxGain) {
    if (result.speaker.empty()) return false;
    const auto k = static_cast<std::size_t>(*std::max_element(result.speaker.begin(), result.speaker.end()) + 1);
    std::vector<Accumulator> accumulators(k);
    for (std::size_t i = 0; i < result.spans.size(); ++i) {
        const auto& span = result.spans[i];
        const std::size_t s = stretchOf(stretches, span.beginFrame);
        const std::size_t first = stretches[s].firstFrame;
        for (std::size_t f = span.beginFrame; f < span.endFrame && f - first < stretches[s].frames.size(); ++f) {
            const auto& frame = stretches[s].frames[f - first];
            if (frame.levelDb >= activeThreshold) accumulators[static_cast<std::size_t>(result.speaker[i])].add(frame);
        }
    }
    std::vector<SpeakerModel> models;
    for (const auto& a : accumulators) models.push_back(SpeakerModel::from(a));
    // How much better a model each explains the two speakers' frames than one model of both.
    const auto gain = [&](std::size_t a, std::size_t b) {
        auto both = accumulators[a];
        both += accumulators[b];
        const auto joined = SpeakerModel::from(both);
        if (!models[a].usable || !models[b].usable || !joined.usable || models[a].hasPitch != joined.hasPitch ||
            models[b].hasPitch != joined.hasPitch) {
            return std::numeric_limits<double>::infinity();
        }
        return (accumulators[a].count * models[a].ownLogLikelihood(accumulators[a]) +
                accumulators[b].count * models[b].ownLogLikelihood(accumulators[b])) / both.count -
               joined.ownLogLikelihood(both);
    };
    std::vector<double> gains(k * k, std::numeric_limits<double>::infinity());
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = a + 1; b < k; ++b) gains[a * k + b] = gain(a, b);
    }
    std::vector<int> owner(k);
    for (std::size_t a = 0; a < k; ++a) owner[a] = static_cast<int>(a);
    std::vector<bool> alive(k, true);
    bool joined = false;
    for (;;) {
        std::size_t keep = k, gone = k;
        double least = maxGain;
        for (std::size_t a = 0; a < k; ++a) {
            for (std::size_t b = a + 1; b < k; ++b) {
                if (alive[a] && alive[b] && gains[a * k + b] < least) {
                    least = gains[a * k + b];
                    keep = a;
                    gone = b;
                }
            }
        }
        if (keep == k) break;
        accumulators[keep] += accumulators[gone];
        models[keep] = SpeakerModel::from(accumulators[keep]);
        alive[gone] = false;
        for (auto& o : owner) {
            if (o == static_cast<int>(gone)) o = static_cast<int>(keep);
        }
        for (std::size_t o = 0; o < k; ++o) {
            if (alive[o] && o != keep) gains[std::min(o, keep) * k + std::max(o, keep)] = gain(std::min(o, keep), std::max(o, keep));
        }
        joined = true;
    }
    if (!joined) return false;
    std::vector<int> number(k, -1);
    int numbered = 0;
    for (int& who : result.speaker) {
        auto& n = number[static_cast<std::size_t>(owner[static_cast<std::size_t>(who)])];
        if (n < 0) n = numbered++;
        who = n;
    }
    return true;
}

SpeakerSpans resegmentFrames(const std::vector<FrameStretch>& stretches, const std::vector<VoiceSpan>& spans,
                             const std::vector<int>& speaker, float activeThreshold, float switchCost, int passes,
                             std::stop_token stop, int threads) {
    SpeakerSpans result{spans, speaker};
    if (spans.empty() || stretches.empty()) return result;
    // The speaker of every frame of every stretch; -1 where no span lies.
    std::vector<std::vector<int>> label(stretches.size());
    for (std::size_t s = 0; s < stretches.size(); ++s) label[s].assign(stretches[s].frames.size(), -1);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::size_t s = stretchOf(stretches, spans[i].beginFrame);
        const std::size_t first = stretches[s].firstFrame;
        for (std::size_t f = spans[i].beginFrame; f < spans[i].endFrame && f - first < label[s].size(); ++f) label[s][f - first] = speaker[i];
    }
    const int speakers = *std::max_element(speaker.begin(), speaker.end()) + 1;

    bool decoded = false;
    for (int pass = 0; pass < passes; ++pass) {
        if (stop.stop_requested()) return result;
        std::vector<Accumulator> accumulators(static_cast<std::size_t>(speakers));
        for (std::size_t s = 0; s < stretches.size(); ++s) {
            for (std::size_t f = 0; f < label[s].size(); ++f) {
                const auto& frame = stretches[s].frames[f];
                if (label[s][f] >= 0 && frame.levelDb >= activeThreshold) accumulators[static_cast<std::size_t>(label[s][f])].add(frame);
            }
        }
        std::vector<SpeakerModel> models;
        for (const auto& a : accumulators) models.push_back(SpeakerModel::from(a));
        if (std::count_if(models.begin(), models.end(), [](const SpeakerModel& m) { return m.usable; }) < 2) break;
        decoded = true;

        // Each stretch is decoded apart from the others, into its own labels.
        const PackedModels packed(models);
        forEachPiece(pieceThreads(threads, stretches.size()), stretches.size(), stop, [&](std::size_t s) {
            if (!stop.stop_requested()) decodeStretch(stretches[s].frames, label[s], models, packed, activeThreshold, switchCost);
        });
        if (stop.stop_requested()) return result;
    }

    if (!decoded) return result;
    // Runs of one speaker become spans; speakers are renumbered by first appearance.
    result.spans.clear();
    result.speaker.clear();
    std::vector<int> number(static_cast<std::size_t>(speakers), -1);
    int numbered = 0;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        for (std::size_t start = 0; start < label[s].size();) {
            const int who = label[s][start];
            std::size_t end = start + 1;
            while (end < label[s].size() && label[s][end] == who) ++end;
            if (who >= 0) {
                VoiceSpan span{stretches[s].firstFrame + start, stretches[s].firstFrame + end, {}};
                for (std::size_t f = start; f < end; ++f) {
                    if (stretches[s].frames[f].levelDb >= activeThreshold) span.statistics.add(stretches[s].frames[f]);
                }
                auto& n = number[static_cast<std::size_t>(who)];
                if (n < 0) n = numbered++;
                result.spans.push_back(std::move(span));
                result.speaker.push_back(n);
            }
            start = end;
        }
    }
    return result;
}

}  // namespace quorix
