/*
 * Checks the pure time arithmetic behind planning a recovery: finding uncovered gaps, merging
 * ranges, dropping poisoned chunks, cutting chunks clear of deleted periods, and spotting
 * transcripts that look invented. Times are written as seconds after one fixed instant and turned
 * into dates by two small helpers, so a table row can be checked by hand. The larger tests loop
 * over named cases and print the name on a mismatch.
 */
#include "core/reference_date.h"
#include "recovery/hallucinated_transcript.h"
#include "recovery/recovery_planning.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorix {
namespace {

const QDateTime kT0 = fromReferenceSeconds(800'000'000);

// Rounding, not truncating, puts 5.1 s on exactly 5100 ms even if the product falls a hair below
// it; the tests compare dates with ==.
QDateTime at(double seconds) { return kT0.addMSecs(std::llround(seconds * 1000)); }
RecoveryTimeRange span(double from, double to) { return {at(from), at(to)}; }

struct UncoveredCase {
    const char* name;
    double start, end;
    std::vector<RecoveryTimeRange> covered;
    double minimum, margin;
    std::vector<RecoveryTimeRange> expected;
};

TEST(RecoveryPlanning, UncoveredWindows) {
    // The margin widens a covered block before gaps are measured: 100-160 with margin 2 leaves
    // 0-98 and 162-300, while the outer ends 0 and 300 stay put. The minimum applies to what is
    // left: the gap 150-190 shrinks to 152-188, so its 36 s fail a minimum of 60 but pass 0.001.
    const UncoveredCase cases[] = {
        {"nothing covered", 0, 300, {}, 60, 2, {span(0, 300)}},
        {"one covered block", 0, 300, {span(100, 160)}, 60, 2, {span(0, 98), span(162, 300)}},
        {"short middle gap after margins", 0, 300, {span(100, 150), span(190, 300)}, 60, 2, {span(0, 98)}},
        {"end equal to start", 10, 10, {}, 0, 0, {}},
        {"end before start", 10, 5, {}, 0, 0, {}},
        {"whole interval covered", 0, 300, {span(-10, 400)}, 60, 2, {}},
        {"range touching the start is ignored, no margin", 0, 300, {span(-50, 0)}, 60, 2, {span(0, 300)}},
        {"overlapping ranges form one block", 0, 300, {span(100, 160), span(150, 170)}, 60, 2,
         {span(0, 98), span(172, 300)}},
        {"range inside an earlier one changes nothing", 0, 300, {span(100, 160), span(110, 120)}, 60, 2,
         {span(0, 98), span(162, 300)}},
        {"unsorted input", 0, 300, {span(190, 300), span(100, 150)}, 0.001, 2, {span(0, 98), span(152, 188)}},
        {"tenth of a second survives", 0, 10, {span(0, 5), span(5.1, 10)}, 0.001, 0, {span(5, 5.1)}},
        // Dates are kept to the millisecond, so the shortest gap is 1 ms.
        {"a gap under the minimum does not", 0, 10, {span(0, 5), span(5.001, 10)}, 0.002, 0, {}},
        {"a millisecond gap meets a 1 ms minimum", 0, 10, {span(0, 5), span(5.001, 10)}, 0.001, 0, {span(5, 5.001)}},
        {"gap shorter than two margins", 0, 300, {span(0, 100), span(103, 300)}, 0.001, 2, {}},
    };
    for (const UncoveredCase& c : cases) {
        EXPECT_EQ(uncoveredWindows(at(c.start), at(c.end), c.covered, c.minimum, c.margin), c.expected) << c.name;
    }
}

TEST(RecoveryPlanning, MergedRanges) {
    EXPECT_EQ(mergedRanges({span(10, 20), span(0, 10)}), (std::vector{span(0, 20)}));
    // The merged end is the larger of the two, 30, not that of the range starting last.
    EXPECT_EQ(mergedRanges({span(0, 30), span(5, 10)}), (std::vector{span(0, 30)}));
    EXPECT_EQ(mergedRanges({span(40, 50), span(0, 10)}), (std::vector{span(0, 10), span(40, 50)}));
    EXPECT_TRUE(mergedRanges({}).empty());
}

TEST(RecoveryPlanning, PoisonedChunkKeysRoundToMilliseconds) {
    // 0.0625 s is exactly 62.5 ms, so this pins the half being rounded up.
    EXPECT_EQ(RecoveryPoisonedChunkKey::fromSeconds("a.caf", 0.0625, 0.25),
              (RecoveryPoisonedChunkKey{"a.caf", 63, 250}));
    // A negative offset and a NaN duration both become 0.
    EXPECT_EQ(RecoveryPoisonedChunkKey::fromSeconds("a.caf", -3, std::nan("")), (RecoveryPoisonedChunkKey{"a.caf", 0, 0}));
}

TEST(RecoveryPlanning, UnpoisonedChunks) {
    const std::vector<RecoveryChunkWindow> chunks = {{0, 480000, at(30), at(60)}, {480000, 720000, at(60), at(75)}};
    EXPECT_EQ(unpoisonedChunks(chunks, "m.caf", kT0, {}), chunks);
    EXPECT_EQ(unpoisonedChunks(chunks, "m.caf", kT0, {{"other.caf", 30000, 30000}}), chunks);
    // Key offsets count from the file's start, here kT0: the chunk at 30 s lasting 30 s is 30000
    // and 30000. The file name must match too.
    EXPECT_EQ(unpoisonedChunks(chunks, "m.caf", kT0, {{"m.caf", 30000, 30000}}),
              (std::vector<RecoveryChunkWindow>{chunks[1]}));
}

// A chunk cut clear of the periods the user deleted: its start moves past a period that holds it,
// its end comes back to the first period it reaches into.
TEST(RecoveryPlanning, ChunksOutsideDeletedPeriods) {
    // The first two periods touch, so a start at 60 must move past both, to 120. A chunk wholly
    // inside a period collapses to an empty range at the period's end.
    const std::vector<RecoveryTimeRange> periods = {span(50, 100), span(100, 120), span(200, 300)};
    const struct {
        const char* name;
        RecoveryTimeRange chunk;
        RecoveryTimeRange expected;
    } cases[] = {
        {"before every period", span(0, 30), span(0, 30)},
        {"ending in a period", span(30, 60), span(30, 50)},
        {"starting in touching periods", span(60, 150), span(120, 150)},
        {"starting in one, reaching the next", span(110, 230), span(120, 200)},
        {"wholly inside", span(210, 240), span(300, 300)},
        {"after every period", span(300, 330), span(300, 330)},
    };
    for (const auto& c : cases) EXPECT_EQ(outsidePeriods(c.chunk, periods), c.expected) << c.name;
}

QStringList repeated(const QString& text, int count, const QStringList& others = {}) {
    QStringList texts;
    for (int i = 0; i < count; ++i) texts.append(text);
    return texts + others;
}

TEST(RecoveryPlanning, LikelyHallucinatedTranscripts) {
    // Case and punctuation don't count, but the whole text must match: "Thank you so much" fails
    // even ten times. Seven thank-yous beside a text of full stops are 7 of 8, a larger share than
    // the accepted 8 of 10 thanks for watching, yet the answer is false.
    const struct {
        const char* name;
        QStringList texts;
        bool expected;
    } cases[] = {
        {"six thank-yous", repeated("Thank you.", 6), true},
        {"five thank-yous", repeated("Thank you.", 5), false},
        {"hyphen between the words", repeated("THANK-you!", 6), true},
        {"eight of ten thanks for watching", repeated("Thanks for watching!", 8, {"Hello", "Bye"}), true},
        {"seven of ten", repeated("Thanks for watching!", 7, {"a", "b", "c"}), false},
        {"a text of full stops", repeated("Thank you", 7, {"..."}), false},
        {"phrase not in the list", repeated("Thank you so much", 10), false},
        {"thank you for watching", repeated("thank you for watching", 6), true},
    };
    for (const auto& c : cases) EXPECT_EQ(isLikelyHallucinatedTranscript(c.texts), c.expected) << c.name;
}

}  // namespace
}  // namespace quorix
