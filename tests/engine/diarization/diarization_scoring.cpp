#include "engine/diarization/diarization_scoring.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorix::test {
namespace {

constexpr double kStep = 0.01;

long toFrame(double seconds) { return std::lround(seconds / kStep); }

// Best total overlap when every reference speaker takes at most one distinct hypothesis speaker.
std::vector<int> bestMapping(const std::vector<std::vector<double>>& overlap, int hypothesisCount) {
    const int referenceCount = static_cast<int>(overlap.size());
    std::vector<int> mapping(static_cast<std::size_t>(referenceCount), -1);
    if (hypothesisCount > 16) {
        // Greedy on large counts: the best remaining pair first.
        std::vector<bool> used(static_cast<std::size_t>(hypothesisCount), false);
        for (int round = 0; round < referenceCount; ++round) {
            double best = 0.0;
            int bestR = -1, bestH = -1;
            for (int r = 0; r < referenceCount; ++r) {
                if (mapping[static_cast<std::size_t>(r)] >= 0) continue;
                for (int h = 0; h < hypothesisCount; ++h) {
                    if (!used[static_cast<std::size_t>(h)] && overlap[static_cast<std::size_t>(r)][static_cast<std::size_t>(h)] > best) {
                        best = overlap[static_cast<std::size_t>(r)][static_cast<std::size_t>(h)];
                        bestR = r;
                        bestH = h;
                    }
                }
            }
            if (bestR < 0) break;
            mapping[static_cast<std::size_t>(bestR)] = bestH;
            used[static_cast<std::size_t>(bestH)] = true;
        }
        return mapping;
    }
    const std::size_t masks = std::size_t{1} << hypothesisCount;
    // value[r][mask]: best overlap of reference speakers r.. with hypothesis speakers in mask taken.
    std::vector<std::vector<double>> value(static_cast<std::size_t>(referenceCount) + 1, std::vector<double>(masks, 0.0));
    std::vector<std::vector<int>> choice(static_cast<std::size_t>(referenceCount), std::vector<int>(masks, -1));
    for (int r = referenceCount - 1; r >= 0; --r) {
        const auto ri = static_cast<std::size_t>(r);
        for (std::size_t mask = 0; mask < masks; ++mask) {
            double best = value[ri + 1][mask];
            int pick = -1;
            for (int h = 0; h < hypothesisCount; ++h) {
                const std::size_t bit = std::size_t{1} << h;
                if (mask & bit) continue;
                const double candidate = overlap[ri][static_cast<std::size_t>(h)] + value[ri + 1][mask | bit];
                if (candidate > best) {
                    best = candidate;
                    pick = h;
                }
            }
            value[ri][mask] = best;
            choice[ri][mask] = pick;
        }
    }
    std::size_t mask = 0;
    for (int r = 0; r < referenceCount; ++r) {
        const int h = choice[static_cast<std::size_t>(r)][mask];
        mapping[static_cast<std::size_t>(r)] = h;
        if (h >= 0) mask |= std::size_t{1} << h;
    }
    return mapping;
}

}  // namespace

DiarizationScore scoreDiarization(const std::vector<ReferenceTurn>& reference,
                                  const std::vector<HypothesisTurn>& hypothesis, double collar) {
    DiarizationScore score;
    double last = 0.0;
    int referenceCount = 0;
    for (const auto& turn : reference) {
        last = std::max(last, turn.end);
        referenceCount = std::max(referenceCount, turn.speaker + 1);
    }
    std::map<std::string, int> hypothesisIds;
    for (const auto& turn : hypothesis) {
        last = std::max(last, turn.end);
        hypothesisIds.emplace(turn.speaker, static_cast<int>(hypothesisIds.size()));
    }
    score.hypothesisSpeakers = static_cast<int>(hypothesisIds.size());
    const auto frames = static_cast<std::size_t>(toFrame(last) + 1);
    const int hypothesisCount = static_cast<int>(hypothesisIds.size());

    std::vector<bool> scored(frames, true);
    std::vector<std::vector<bool>> referenceActive(static_cast<std::size_t>(referenceCount), std::vector<bool>(frames, false));
    std::vector<std::vector<bool>> hypothesisActive(static_cast<std::size_t>(hypothesisCount), std::vector<bool>(frames, false));
    const auto mark = [&](std::vector<bool>& row, double start, double end, bool value) {
        const long from = std::max(0L, toFrame(start));
        const long to = std::min(static_cast<long>(frames), toFrame(end));
        for (long f = from; f < to; ++f) row[static_cast<std::size_t>(f)] = value;
    };
    for (const auto& turn : reference) mark(referenceActive[static_cast<std::size_t>(turn.speaker)], turn.start, turn.end, true);
    for (const auto& turn : hypothesis) mark(hypothesisActive[static_cast<std::size_t>(hypothesisIds[turn.speaker])], turn.start, turn.end, true);
    for (const auto& turn : reference) {
        mark(scored, turn.start - collar, turn.start + collar, false);
        mark(scored, turn.end - collar, turn.end + collar, false);
    }

    std::vector<std::vector<double>> overlap(static_cast<std::size_t>(referenceCount), std::vector<double>(static_cast<std::size_t>(hypothesisCount), 0.0));
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        for (std::size_t r = 0; r < overlap.size(); ++r) {
            if (!referenceActive[r][f]) continue;
            for (std::size_t h = 0; h < overlap[r].size(); ++h) {
                if (hypothesisActive[h][f]) overlap[r][h] += kStep;
            }
        }
    }
    const auto mapping = bestMapping(overlap, hypothesisCount);

    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        int referenceHere = 0, hypothesisHere = 0, correct = 0;
        for (std::size_t r = 0; r < referenceActive.size(); ++r) {
            if (!referenceActive[r][f]) continue;
            ++referenceHere;
            const int h = mapping[r];
            if (h >= 0 && hypothesisActive[static_cast<std::size_t>(h)][f]) ++correct;
        }
        for (const auto& row : hypothesisActive) hypothesisHere += row[f] ? 1 : 0;
        score.scored += kStep * referenceHere;
        score.missed += kStep * std::max(0, referenceHere - hypothesisHere);
        score.falseAlarm += kStep * std::max(0, hypothesisHere - referenceHere);
        score.confusion += kStep * (std::min(referenceHere, hypothesisHere) - correct);
    }
    return score;
}

}  // namespace quorix::test
