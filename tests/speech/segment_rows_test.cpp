/*
 * Checks how timed segments become rows, first through makeSegmentRows with a 30 s limit, then
 * through rowsFromResults, which also drops filler and reports how many pieces it dropped. Times
 * are compared as offsets from kStart.
 */
#include "speech/segment_rows.h"

#include "speech/speech_engine.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

const QDateTime kStart = QDateTime(QDate(2025, 1, 5), QTime(15, 4, 0), Qt::UTC);

struct Span {
    double start;
    double end;
};

std::vector<Span> spansOf(const std::vector<SegmentRow>& rows) {
    std::vector<Span> spans;
    for (const auto& row : rows) {
        spans.push_back({kStart.msecsTo(row.start) / 1000.0, kStart.msecsTo(row.end) / 1000.0});
    }
    return spans;
}

struct MergeCase {
    const char* name;
    std::vector<KeptSegment> segments;
    std::vector<Span> rows;
    std::vector<QString> texts;
};

TEST(SegmentRows, MergeTable) {
    // In the split case a to c span 28 s and d would stretch the row to 35 s, so d starts a new
    // one; a span of exactly 30 s still fits. The token-only segment would push its row's end to
    // 40 s if it were not skipped.
    const MergeCase cases[] = {
        {"no segments", {}, {}, {}},
        {"span over 30 s splits",
         {{"a", 0, 5}, {"b", 5, 12}, {"c", 12, 28}, {"d", 28, 35}},
         {{0, 28}, {28, 35}},
         {"a b c", "d"}},
        {"exactly 30 s stays one row", {{"a", 0, 10}, {"b", 10, 30}}, {{0, 30}}, {"a b"}},
        {"one long segment", {{"long", 0, 45}}, {{0, 45}}, {"long"}},
        {"token-only segment skipped",
         {{"a", 0, 5}, {"<|endoftext|>", 5, 40}, {"b", 6, 9}},
         {{0, 9}},
         {"a b"}},
        {"text cleaned of tokens", {{"<|0.00|> hi <|1.00|>", 0.5, 1}}, {{0.5, 1}}, {"hi"}},
    };
    for (const auto& c : cases) {
        const auto rows = makeSegmentRows(c.segments, kStart, 30.0);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        const auto spans = spansOf(rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_DOUBLE_EQ(spans[i].start, c.rows[i].start) << c.name;
            EXPECT_DOUBLE_EQ(spans[i].end, c.rows[i].end) << c.name;
            EXPECT_EQ(rows[i].text, c.texts[i]) << c.name;
        }
    }
}

TEST(SegmentRows, ResultsWithoutSegmentsGiveOneRowToTheFallbackEnd) {
    const QDateTime fallbackEnd = kStart.addSecs(7);
    // Starts at -1 so that the 0 expected below proves the function wrote it.
    int dropped = -1;
    auto rows = rowsFromResults({SpeechResult{QStringLiteral("  Hello world  "), {}}}, kStart, fallbackEnd, &dropped);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SegmentRow{QStringLiteral("Hello world"), kStart, fallbackEnd}));
    EXPECT_EQ(dropped, 0);

    rows = rowsFromResults({SpeechResult{QStringLiteral("[Music]"), {}}}, kStart, fallbackEnd, &dropped);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(dropped, 1);
}

TEST(SegmentRows, FillerSegmentsOfAllResultsAreDroppedBeforeMerging) {
    const std::vector<SpeechResult> results = {
        {QStringLiteral("first"), {{0.0f, 2.0f, QStringLiteral("first part")}, {2.0f, 3.0f, QStringLiteral("[Music]")}}},
        {QStringLiteral("second"), {{3.0f, 20.0f, QStringLiteral("Okay.")}, {20.0f, 22.0f, QStringLiteral("second part")}}},
    };
    int dropped = 0;
    // "Okay." is dropped as a single word lasting 17 s. The fallback end equals kStart, so a row
    // ending at 22 s shows that segment times were used.
    const auto rows = rowsFromResults(results, kStart, kStart, &dropped);
    EXPECT_EQ(dropped, 2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, QStringLiteral("first part second part"));
    EXPECT_EQ(rows[0].end, kStart.addSecs(22));
}

}  // namespace
}  // namespace quorix
