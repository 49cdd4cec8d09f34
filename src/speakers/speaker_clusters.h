#pragma once

#include "speakers/speaker_segment.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// The pure arithmetic of the attribution pass: statement spans to the ranges that are read,
// diarizer segments back to the wall clock, one voice and one talk time per cluster, bleed
// clusters, generic labels and the cluster that spoke a statement. No state, no failures.
namespace quorix::attribution {

struct TimeRange {
    QDateTime start;
    QDateTime end;
    bool operator==(const TimeRange&) const = default;
};

// One diarized segment placed on the wall clock.
struct TimedCluster {
    QString clusterID;
    QDateTime start;
    QDateTime end;
    bool operator==(const TimedCluster&) const = default;
};

// Where a piece of gathered audio begins: its offset in the concatenated samples (seconds) and
// the wall-clock time of its first sample. Anchors come in ascending order of offset.
struct Anchor {
    double offset = 0;
    QDateTime time;
};

// Cluster label -> voice, talk time (s), generic label.
using CentroidMap = std::map<QString, std::vector<float>>;
using DurationMap = std::map<QString, double>;
using LabelMap = std::map<QString, QString>;

struct DominantCluster {
    QString clusterID;
    double overlapSeconds = 0;
    bool operator==(const DominantCluster&) const = default;
};

// Every span widened by `padding` seconds on both sides, sorted by start (stable) and merged
// where they overlap or touch.
std::vector<TimeRange> paddedMergedRanges(const std::vector<TimeRange>& spans, double padding);

// Each segment placed on the wall clock: its start and its end each through the last anchor whose
// offset is at or below it (the first anchor when none is). Empty when either input is.
std::vector<TimedCluster> timedClusters(const std::vector<SpeakerSegment>& segments, const std::vector<Anchor>& anchors);

// Per cluster, the mean of its segments' embeddings weighted by duration (at least 0.1 s), in
// 32-bit arithmetic, not normalised. A segment whose embedding length differs from its cluster's
// first is skipped.
CentroidMap clusterCentroids(const std::vector<SpeakerSegment>& segments);

// Per cluster, the summed duration of its segments (negative durations count 0).
DurationMap clusterDurations(const std::vector<SpeakerSegment>& segments);

// The microphone clusters whose voice is strictly more than `threshold` alike (cosine) to some
// system-audio cluster.
QSet<QString> bleedClusterIDs(const CentroidMap& microphone, const CentroidMap& systemAudio, float threshold);

// The n-th label (from 1) maps to "<prefix> <n>".
LabelMap genericLabels(const QStringList& orderedClusterIDs, const QString& prefix);

// The cluster with the largest summed positive overlap with [start, end]; among equal totals the
// one that overlapped first in list order. Nothing when no overlap is positive.
std::optional<DominantCluster> dominantCluster(const QDateTime& start, const QDateTime& end,
                                               const std::vector<TimedCluster>& clusters);

// The cluster labels in order of first appearance (clusters sorted by start, stable), each once.
QStringList firstAppearanceOrder(const std::vector<TimedCluster>& clusters);

// `time` moved by `seconds` (millisecond resolution, rounded).
QDateTime addSeconds(const QDateTime& time, double seconds);

}  // namespace quorix::attribution
