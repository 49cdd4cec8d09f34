/*
 * Checks how repeated log messages are held back and counted, and how numbers are worded in log
 * lines. The limiter tests hand in their own time points, so windows of ten seconds pass without
 * any waiting. They feed lines to admit, which decides whether a line passes and can return the
 * summary of an ended window, and call flush to collect summaries when no further line arrives.
 * The LogNumbers test stands apart and compares formatted values with fixed texts.
 */
#include "core/log_numbers.h"
#include "core/log_rate_limiter.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using namespace std::chrono_literals;
using Clock = LogRateLimiter::Clock;

// Admits `count` copies of a text made by `make(i)` at `at` and returns how many passed.
template <class Make>
int passedOf(LogRateLimiter& limiter, int count, Make make, Clock::time_point at,
             std::vector<LogRateLimiter::Summary>* summaries = nullptr) {
    int passed = 0;
    // The whole batch carries the same time point, so no window can end between two of its lines.
    for (int i = 0; i < count; ++i) {
        auto decision = limiter.admit(QStringLiteral("com.quorix.app.audio"), make(i), at);
        passed += decision.pass ? 1 : 0;
        if (summaries != nullptr) {
            summaries->insert(summaries->end(), decision.summaries.begin(), decision.summaries.end());
        }
    }
    return passed;
}

TEST(LogRateLimiter, AFloodOfOneMessageKeepsTheBurstAndCountsTheRest) {
    LogRateLimiter limiter;
    const Clock::time_point start{};
    // Segment writes failing 73 times a second, each line with its own numbers.
    const auto text = [](int i) { return QStringLiteral("Segment write failed: frame %1 of 4096").arg(i); };
    // The frame number differs in each line, yet all 73 share one count: 5 pass and 68 are held
    // back. Texts that differ just in their numbers are therefore one message to the limiter.
    EXPECT_EQ(passedOf(limiter, 73, text, start), limiter.burst);

    std::vector<LogRateLimiter::Summary> summaries;
    // Ten seconds after the start the old window is over, so this line passes and its decision
    // also carries the summary of the 68 held back.
    EXPECT_EQ(passedOf(limiter, 1, text, start + 10s, &summaries), 1);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].suppressed, 73 - limiter.burst);
    EXPECT_EQ(summaries[0].category, QStringLiteral("com.quorix.app.audio"));
    EXPECT_EQ(summaries[0].text(), QStringLiteral("Segment write failed: frame 0 of 4096 (repeated 68 more times in 10 s)"));
}

TEST(LogRateLimiter, DifferentMessagesAndCategoriesAreLimitedApart) {
    LogRateLimiter limiter;
    const Clock::time_point start{};
    // Twenty lines use up the burst for this category and text. The checks below change one of the
    // two at a time, and either change is enough to get a fresh count.
    for (int i = 0; i < 20; ++i) limiter.admit(QStringLiteral("a"), QStringLiteral("Disk full"), start);
    EXPECT_FALSE(limiter.admit(QStringLiteral("a"), QStringLiteral("Disk full"), start).pass);
    EXPECT_TRUE(limiter.admit(QStringLiteral("b"), QStringLiteral("Disk full"), start).pass);
    EXPECT_TRUE(limiter.admit(QStringLiteral("a"), QStringLiteral("Read-only folder"), start).pass);
}

TEST(LogRateLimiter, QuietWindowsLeaveNoSummaryAndEndedWindowsFlushOnce) {
    LogRateLimiter limiter;
    const Clock::time_point start{};
    const auto text = [](int) { return QStringLiteral("Mic restart"); };
    passedOf(limiter, 3, text, start);
    EXPECT_TRUE(limiter.flush(start + 20s).empty());  // three lines passed, nothing held back

    passedOf(limiter, 8, text, start + 30s);
    EXPECT_TRUE(limiter.flush(start + 35s).empty());  // its window is still open
    const auto summaries = limiter.flush(start + 40s);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].suppressed, 3);
    // Even a forced flush finds nothing, because the previous one handed over the summary and a
    // count must not be reported twice.
    EXPECT_TRUE(limiter.flush(start + 50s, true).empty());
}

TEST(LogRateLimiter, OneHeldBackMessageIsCountedInTheSingular) {
    // The values are the category, the text, the number held back and the window length in
    // seconds.
    const LogRateLimiter::Summary summary{QStringLiteral("x"), QStringLiteral("Tap silent"), 1, 10};
    EXPECT_EQ(summary.text(), QStringLiteral("Tap silent (repeated 1 more time in 10 s)"));
}

TEST(LogNumbers, NumbersReadAsPeopleWriteThem) {
    // Whole values lose their decimals, and seconds are rounded to one place: 2.34 becomes 2.3 and
    // 0.01 becomes 0.
    const std::vector<std::pair<QString, QString>> table = {
        {LogNumbers::hertz(48000.0), QStringLiteral("48000 Hz")},
        {LogNumbers::hertz(44100.0), QStringLiteral("44100 Hz")},
        {LogNumbers::hertz(22050.5), QStringLiteral("22050.5 Hz")},
        {LogNumbers::seconds(2.0), QStringLiteral("2 s")},
        {LogNumbers::seconds(15.0), QStringLiteral("15 s")},
        {LogNumbers::seconds(0.5), QStringLiteral("0.5 s")},
        {LogNumbers::seconds(2.34), QStringLiteral("2.3 s")},
        {LogNumbers::seconds(0.01), QStringLiteral("0 s")},
    };
    for (const auto& [shown, expected] : table) EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace quorix
