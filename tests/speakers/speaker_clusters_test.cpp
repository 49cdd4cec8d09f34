/*
 * Checks the functions that pad and merge time ranges, place speaker segments on the wall clock,
 * and average, compare, label and rank the resulting clusters. Inputs and expected values are
 * built by two small helpers, so both sides of a comparison are dates on the same UTC day. Most
 * tests walk a table of named rows and attach the row's name to the assertion, so a failure tells
 * which row broke. Nothing here opens a store or shares state, so the tests can run in any order.
 */
#include "speakers/speaker_clusters.h"

#include "speakers/voice_vectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorix::attribution {
namespace {

// Seconds are added as rounded milliseconds, because QTime takes whole seconds: at(10, 0, 1.5) is
// 10:00:01.500. UTC keeps the result independent of the machine's time zone.
QDateTime at(int h, int m, double s) {
    return QDateTime(QDate(2026, 3, 2), QTime(h, m, 0), Qt::UTC).addMSecs(std::llround(s * 1000));
}

// The default embedding serves the tests that look at times or durations alone. The centroid tests
// pass their own.
SpeakerSegment segment(const char* id, double start, double end, std::vector<float> embedding = {1, 0}) {
    return {QString::fromLatin1(id), std::move(embedding), start, end, 0.5f};
}

struct RangeCase {
    const char* name;
    std::vector<TimeRange> spans;
    double padding;
    std::vector<TimeRange> expected;
};

// Padding goes on both ends before overlap is judged, so spans merge when the gap between them is
// at most twice the padding. With 2 s, a gap from 10:00:01 to 10:00:05 closes at 10:00:03 and
// merges, while one from 10:00:01 to 10:00:06 leaves 10:00:03 to 10:00:04 open.
TEST(PaddedMergedRanges, PadSortAndMergeOverlappingOrTouchingSpans) {
    const RangeCase cases[] = {
        {"overlap after padding merges",
         {{at(10, 0, 0), at(10, 0, 5)}, {at(10, 0, 8), at(10, 0, 9)}}, 2.0,
         {{at(9, 59, 58), at(10, 0, 11)}}},
        {"gap after padding stays apart",
         {{at(10, 0, 0), at(10, 0, 1)}, {at(10, 0, 6), at(10, 0, 7)}}, 2.0,
         {{at(9, 59, 58), at(10, 0, 3)}, {at(10, 0, 4), at(10, 0, 9)}}},
        {"unsorted input comes out ascending",
         {{at(10, 1, 0), at(10, 1, 1)}, {at(10, 0, 0), at(10, 0, 1)}}, 2.0,
         {{at(9, 59, 58), at(10, 0, 3)}, {at(10, 0, 58), at(10, 1, 3)}}},
        {"touching ranges merge",
         {{at(10, 0, 0), at(10, 0, 1)}, {at(10, 0, 5), at(10, 0, 6)}}, 2.0,
         {{at(9, 59, 58), at(10, 0, 8)}}},
        {"a span inside another keeps the outer end",
         {{at(10, 0, 0), at(10, 0, 20)}, {at(10, 0, 5), at(10, 0, 6)}}, 2.0,
         {{at(9, 59, 58), at(10, 0, 22)}}},
        {"empty input", {}, 2.0, {}},
    };
    for (const RangeCase& c : cases) {
        EXPECT_EQ(paddedMergedRanges(c.spans, c.padding), c.expected) << c.name;
    }
}

// An anchor ties an offset in seconds to a date, and an end is placed from the last anchor whose
// offset is not beyond it. With anchors at 0 and 30, the segment from 29.0 to 31.0 starts at
// 10:00:29 and ends at 10:05:01: 2 s of audio span 4 min 32 s of wall clock.
TEST(TimedClusters, EachEndUsesItsOwnAnchor) {
    const std::vector<Anchor> anchors = {{0.0, at(10, 0, 0)}, {30.0, at(10, 5, 0)}};
    struct Case {
        const char* name;
        double start, end;
        QDateTime expectedStart, expectedEnd;
    };
    const Case cases[] = {
        {"start and end in different pieces", 29.0, 31.0, at(10, 0, 29), at(10, 5, 1)},
        {"both in the first piece", 1.5, 4.0, at(10, 0, 1.5), at(10, 0, 4)},
        {"exactly at the second anchor's offset", 30.0, 32.0, at(10, 5, 0), at(10, 5, 2)},
    };
    for (const Case& c : cases) {
        const auto clusters = timedClusters({segment("S1", c.start, c.end)}, anchors);
        ASSERT_EQ(clusters.size(), 1u) << c.name;
        EXPECT_EQ(clusters[0], (TimedCluster{"S1", c.expectedStart, c.expectedEnd})) << c.name;
    }
    // Before the first anchor's offset: placed relative to the first anchor, before its date.
    const auto early = timedClusters({segment("S2", 1.0, 3.0)}, {{2.0, at(10, 0, 0)}});
    // The offset 1.0 lies 1 s before the anchor's 2.0 and gives 09:59:59; 3.0 lies 1 s after it
    // and gives 10:00:01.
    EXPECT_EQ(early, (std::vector<TimedCluster>{{"S2", at(9, 59, 59), at(10, 0, 1)}}));
    EXPECT_TRUE(timedClusters({}, anchors).empty());
    // Without an anchor there is no date to count from, so the segment yields no cluster.
    EXPECT_TRUE(timedClusters({segment("S1", 0, 1)}, {}).empty());
}

// A segment weighs its duration, but at least 0.1: 3 s of {1, 0} and 1 s of {0, 1} give {0.75,
// 0.25}. The cluster's first embedding fixes the length. A later one of another length adds
// neither values nor weight, so the 4 s segment with three values leaves {1, 0} undiluted.
TEST(ClusterCentroids, DurationWeightedMeanWithFloorAndSkippedLengths) {
    struct Case {
        const char* name;
        std::vector<SpeakerSegment> segments;
        CentroidMap expected;
    };
    const Case cases[] = {
        {"weights by duration", {segment("A", 0, 3, {1, 0}), segment("A", 3, 4, {0, 1})}, {{"A", {0.75f, 0.25f}}}},
        {"a 0.02 s segment weighs 0.1",
         {segment("A", 0, 0.9, {1, 0}), segment("A", 1, 1.02, {0, 1})}, {{"A", {0.9f, 0.1f}}}},
        {"a reversed segment still weighs 0.1",
         {segment("A", 0, 0.9, {1, 0}), segment("A", 5, 4, {0, 1})}, {{"A", {0.9f, 0.1f}}}},
        {"another length is skipped entirely",
         {segment("A", 0, 1, {1, 0}), segment("A", 1, 5, {0, 1, 0})}, {{"A", {1.0f, 0.0f}}}},
        {"an empty first embedding leaves the centroid empty",
         {segment("A", 0, 1, {}), segment("A", 1, 5, {0, 1})}, {{"A", {}}}},
        {"one entry per cluster",
         {segment("A", 0, 1, {1, 0}), segment("B", 1, 2, {0, 2})}, {{"A", {1, 0}}, {"B", {0, 2}}}},
    };
    for (const Case& c : cases) {
        const CentroidMap centroids = clusterCentroids(c.segments);
        ASSERT_EQ(centroids.size(), c.expected.size()) << c.name;
        for (const auto& [label, vector] : c.expected) {
            // The lengths must agree before the loop below indexes both vectors by the same
            // position.
            ASSERT_EQ(centroids.at(label).size(), vector.size()) << c.name;
            for (std::size_t i = 0; i < vector.size(); ++i) EXPECT_NEAR(centroids.at(label)[i], vector[i], 1e-6) << c.name;
        }
    }
}

// A reversed segment adds nothing, so B keeps 1.0 and does not drop to 0. This differs from the
// centroids, where such a segment still weighs 0.1.
TEST(ClusterDurations, SumsTalkTimeAndIgnoresReversedSegments) {
    const DurationMap durations =
        clusterDurations({segment("A", 0, 2.5), segment("B", 3, 4), segment("A", 5, 6), segment("B", 9, 8)});
    EXPECT_DOUBLE_EQ(durations.at("A"), 3.5);
    EXPECT_DOUBLE_EQ(durations.at("B"), 1.0);
    EXPECT_TRUE(clusterDurations({}).empty());
}

TEST(BleedClusterIDs, OnlyCosinesStrictlyAboveTheThreshold) {
    const float sevenTenths = 0.7f;
    // The second value brings the length to 1 (0.49 + 0.51), so the cosine with {1, 0} is 0.7 up
    // to rounding.
    const std::vector<float> atSevenTenths = {sevenTenths, std::sqrt(1.0f - sevenTenths * sevenTenths)};
    struct Case {
        const char* name;
        CentroidMap microphone, system;
        QSet<QString> expected;
    };
    const Case cases[] = {
        {"identical centroids are bleed", {{"A", {1, 2}}}, {{"X", {1, 2}}}, {"A"}},
        {"orthogonal centroids are not", {{"A", {1, 0}}}, {{"X", {0, 1}}}, {}},
        {"any system centroid suffices", {{"A", {1, 0}}, {"B", {0, 1}}}, {{"X", {0, 1}}, {"Y", {0, 5}}}, {"B"}},
        {"an empty centroid is never bleed", {{"A", {}}}, {{"X", {}}}, {}},
        {"lengths that differ are not compared", {{"A", {1, 0}}}, {{"X", {1, 0, 0}}}, {}},
        {"no system audio, no bleed", {{"A", {1, 0}}}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(bleedClusterIDs(c.microphone, c.system, 0.7f), c.expected) << c.name;
    // Right at the threshold the cosine is not strictly greater.
    const float cosine = voiceprint::cosineSimilarity(atSevenTenths, std::vector<float>{1, 0});
    EXPECT_EQ(bleedClusterIDs({{"A", atSevenTenths}}, {{"X", {1, 0}}}, cosine), QSet<QString>{});
}

// The number comes from the place in the list, not from the cluster's ID: "S2" stands first and
// becomes "Speaker 1".
TEST(GenericLabels, NumberedByPositionFromOne) {
    EXPECT_EQ(genericLabels({"S2", "S1", "S3"}, "Speaker"),
              (LabelMap{{"S2", "Speaker 1"}, {"S1", "Speaker 2"}, {"S3", "Speaker 3"}}));
    EXPECT_EQ(genericLabels({"S1"}, "Remote Speaker"), (LabelMap{{"S1", "Remote Speaker 1"}}));
    EXPECT_TRUE(genericLabels({}, "Speaker").empty());
}

// Overlaps are clipped to the asked range and summed per label. A gets 4 s, counted from 10:00:00
// and not from its start at 09:59:55, plus 2 s later on. Its 6 s beat B's 5 s, though B has the
// longest single piece.
TEST(DominantCluster, LargestSummedOverlapWins) {
    const std::vector<TimedCluster> clusters = {
        {"A", at(9, 59, 55), at(10, 0, 4)}, {"B", at(10, 0, 3), at(10, 0, 8)}, {"A", at(10, 0, 8), at(10, 0, 10)}};
    EXPECT_EQ(dominantCluster(at(10, 0, 0), at(10, 0, 10), clusters), (DominantCluster{"A", 6.0}));
    struct Case {
        const char* name;
        std::vector<TimedCluster> clusters;
        std::optional<DominantCluster> expected;
    };
    const Case cases[] = {
        {"touching only is no overlap", {{"A", at(9, 59, 50), at(10, 0, 0)}}, std::nullopt},
        {"no clusters", {}, std::nullopt},
        {"equal totals go to the first met", {{"B", at(10, 0, 0), at(10, 0, 5)}, {"A", at(10, 0, 5), at(10, 0, 10)}},
         DominantCluster{"B", 5.0}},
        {"a later larger total replaces it",
         {{"B", at(10, 0, 0), at(10, 0, 4)}, {"A", at(10, 0, 4), at(10, 0, 10)}}, DominantCluster{"A", 6.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(dominantCluster(at(10, 0, 0), at(10, 0, 10), c.clusters), c.expected) << c.name;
}

// S2 starts at 10:00:01 and again at 10:03:00; the earlier start gives it first place and the
// later one adds no second entry.
TEST(FirstAppearanceOrder, SortedByStartEachLabelOnce) {
    const std::vector<TimedCluster> clusters = {{"S1", at(10, 0, 5), at(10, 0, 6)},
                                                {"S2", at(10, 0, 1), at(10, 0, 2)},
                                                {"S3", at(10, 2, 0), at(10, 2, 1)},
                                                {"S2", at(10, 3, 0), at(10, 3, 1)}};
    EXPECT_EQ(firstAppearanceOrder(clusters), (QStringList{"S2", "S1", "S3"}));
}

}  // namespace
}  // namespace quorix::attribution
