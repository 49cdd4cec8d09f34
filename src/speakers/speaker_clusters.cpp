/*
 * Turns the spans of statements into ranges of audio to read, and the diarizer's segments into
 * answers about who spoke when. On the way in, spans are padded and merged; on the way back,
 * anchors move segment times from the joined audio to the wall clock, and those timed clusters
 * give both the order of appearance and the dominant speaker of a statement. Separately, the
 * segments' embeddings become one centroid per cluster, which is what the bleed comparison works
 * on. Everything is computed from the arguments, so calls depend on each other only through the
 * values passed along.
 */
#include "speakers/speaker_clusters.h"

#include "core/clock.h"
#include "speakers/voice_vectors.h"

#include <algorithm>
#include <cmath>

namespace quorix::attribution {

// Rounds to the nearest millisecond, halves away from zero: 1.2346 s adds 1235 ms, and -2.0 s
// moves the time back by 2000 ms.
QDateTime addSeconds(const QDateTime& time, double seconds) {
    return time.addMSecs(std::llround(seconds * 1000.0));
}

// With a padding of 2, the spans 10-12, 15-18 and 30-31 become 8-14, 13-20 and 28-33, and merge
// into 8-20 and 28-33.
std::vector<TimeRange> paddedMergedRanges(const std::vector<TimeRange>& spans, double padding) {
    std::vector<TimeRange> padded;
    padded.reserve(spans.size());
    for (const TimeRange& span : spans) {
        padded.push_back({addSeconds(span.start, -padding), addSeconds(span.end, padding)});
    }
    // The merge compares each span with the last merged range only, which is enough only when the
    // starts ascend.
    std::ranges::stable_sort(padded, [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> merged;
    for (const TimeRange& span : padded) {
        if (!merged.empty() && span.start <= merged.back().end) {
            // The larger end is kept because a span can lie wholly inside the range: 5-8 after
            // 0-20 must not shorten it to 8.
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

namespace {

// Needs at least one anchor, which timedClusters() checks first. The search runs from the back, so
// a time exactly on an offset belongs to the piece that begins there.
const Anchor& anchorFor(double time, const std::vector<Anchor>& anchors) {
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
        if (it->offset <= time) return *it;
    }
    return anchors.front();
}

// With anchors at offset 0 for 10:00:00 and offset 30 for 10:05:00, second 45 becomes 10:05:15. A
// time before the first offset gives a negative difference and lands before that anchor's time.
QDateTime onWallClock(double time, const std::vector<Anchor>& anchors) {
    const Anchor& anchor = anchorFor(time, anchors);
    return addSeconds(anchor.time, time - anchor.offset);
}

}  // namespace

std::vector<TimedCluster> timedClusters(const std::vector<SpeakerSegment>& segments, const std::vector<Anchor>& anchors) {
    std::vector<TimedCluster> clusters;
    if (segments.empty() || anchors.empty()) return clusters;
    clusters.reserve(segments.size());
    for (const SpeakerSegment& segment : segments) {
        clusters.push_back(
            {segment.speakerId, onWallClock(segment.startTime, anchors), onWallClock(segment.endTime, anchors)});
    }
    return clusters;
}

CentroidMap clusterCentroids(const std::vector<SpeakerSegment>& segments) {
    CentroidMap sums;
    std::map<QString, float> weights;
    for (const SpeakerSegment& segment : segments) {
        // The floor of 0.1 keeps the total above zero, so a cluster made only of empty segments
        // can still be divided.
        const float weight = static_cast<float>(std::max(0.1, segment.endTime - segment.startTime));
        auto found = sums.find(segment.speakerId);
        if (found == sums.end()) {
            std::vector<float> sum(segment.embedding.size());
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = segment.embedding[i] * weight;
            sums.emplace(segment.speakerId, std::move(sum));
            weights[segment.speakerId] = weight;
            continue;
        }
        std::vector<float>& sum = found->second;
        // Skipped before its weight is added, as otherwise the total would count a segment missing
        // from the sum.
        if (segment.embedding.size() != sum.size()) continue;
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += segment.embedding[i] * weight;
        weights[segment.speakerId] += weight;
    }
    for (auto& [label, sum] : sums) {
        const float total = weights[label];
        for (float& value : sum) value /= total;
    }
    return sums;
}

// A cluster whose segments all have no positive length still gets an entry, with 0.
DurationMap clusterDurations(const std::vector<SpeakerSegment>& segments) {
    DurationMap durations;
    for (const SpeakerSegment& segment : segments) {
        durations[segment.speakerId] += std::max(0.0, segment.endTime - segment.startTime);
    }
    return durations;
}

QSet<QString> bleedClusterIDs(const CentroidMap& microphone, const CentroidMap& systemAudio, float threshold) {
    QSet<QString> bleed;
    for (const auto& [label, centroid] : microphone) {
        for (const auto& [remote, remoteCentroid] : systemAudio) {
            if (voiceprint::cosineSimilarity(centroid, remoteCentroid) > threshold) {
                bleed.insert(label);
                break;
            }
        }
    }
    return bleed;
}

// Expects each label once, as firstAppearanceOrder() delivers; a repeated label would take its
// last number. "B", "A" with the prefix "Speaker" gives B "Speaker 1" and A "Speaker 2".
LabelMap genericLabels(const QStringList& orderedClusterIDs, const QString& prefix) {
    LabelMap labels;
    for (qsizetype i = 0; i < orderedClusterIDs.size(); ++i) {
        labels[orderedClusterIDs[i]] = QStringLiteral("%1 %2").arg(prefix).arg(i + 1);
    }
    return labels;
}

std::optional<DominantCluster> dominantCluster(const QDateTime& start, const QDateTime& end,
                                               const std::vector<TimedCluster>& clusters) {
    // Totals in order of first overlap, so equal totals go to the cluster met first.
    std::vector<DominantCluster> totals;
    for (const TimedCluster& cluster : clusters) {
        // For a statement at 10-20, A at 8-13 and 19-25 adds up to 3 + 1 = 4 s and B at 12-18 gets
        // 6 s, so B wins. Clusters that don't meet the statement come out negative, those that
        // only touch it zero.
        const double overlap = secondsBetween(std::max(cluster.start, start), std::min(cluster.end, end));
        if (!(overlap > 0)) continue;
        auto found = std::ranges::find(totals, cluster.clusterID, &DominantCluster::clusterID);
        if (found == totals.end()) {
            totals.push_back({cluster.clusterID, overlap});
        } else {
            found->overlapSeconds += overlap;
        }
    }
    if (totals.empty()) return std::nullopt;
    const DominantCluster* best = &totals.front();
    for (const DominantCluster& total : totals) {
        // Strictly greater, so the first of equal totals stays.
        if (total.overlapSeconds > best->overlapSeconds) best = &total;
    }
    return *best;
}

QStringList firstAppearanceOrder(const std::vector<TimedCluster>& clusters) {
    // Sorts a copy, since dominantCluster() settles ties by the order of the caller's list.
    std::vector<TimedCluster> sorted = clusters;
    std::ranges::stable_sort(sorted, [](const TimedCluster& a, const TimedCluster& b) { return a.start < b.start; });
    QStringList order;
    for (const TimedCluster& cluster : sorted) {
        if (!order.contains(cluster.clusterID)) order.append(cluster.clusterID);
    }
    return order;
}

}  // namespace quorix::attribution
