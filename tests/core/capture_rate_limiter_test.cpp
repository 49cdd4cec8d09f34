/*
 * Feeds a rate limiter scripted times and checks each decision it returns. A decision has two
 * flags: whether the report may go out, and whether it is the first one refused in the current
 * window. Times are passed in as arguments, so no test waits, and each test builds its own limiter
 * so that counts start from nothing.
 */
#include "core/capture_rate_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix {
namespace {

using Decision = CaptureRateLimiter::Decision;
constexpr Decision kAllowed{true, false};
// Set once per key and window, so a caller can note the suppression a single time however many
// reports follow.
constexpr Decision kFirstSuppressed{false, true};
constexpr Decision kSuppressed{false, false};

const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// Seconds are offsets from kStart and may be fractional or negative.
struct Step {
    double atSeconds;
    const char* key;
    Decision expected;
};

// Steps share one limiter and run in the given order, so each expectation depends on the steps
// before it.
void run(CaptureRateLimiter& limiter, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const Decision decision = limiter.shouldCapture(step.key, kStart.addMSecs(qint64(step.atSeconds * 1000)));
        EXPECT_EQ(decision.allowed, step.expected.allowed) << "step " << i << " key " << step.key;
        EXPECT_EQ(decision.firstSuppression, step.expected.firstSuppression) << "step " << i << " key " << step.key;
    }
}

TEST(CaptureRateLimiter, ThreePerWindowThenOneFirstSuppression) {
    CaptureRateLimiter limiter;
    run(limiter, {{0, "a|D|1", kAllowed},
                  {10, "a|D|1", kAllowed},
                  {20, "a|D|1", kAllowed},
                  {30, "a|D|1", kFirstSuppressed},
                  {40, "a|D|1", kSuppressed},
                  {899.9, "a|D|1", kSuppressed}});
}

TEST(CaptureRateLimiter, KeysAreCountedSeparately) {
    CaptureRateLimiter limiter;
    run(limiter, {{0, "a|D|1", kAllowed},
                  {0, "a|D|1", kAllowed},
                  {0, "a|D|1", kAllowed},
                  {0, "b|D|1", kAllowed},
                  {0, "a|D|2", kAllowed},
                  {0, "a|D|1", kFirstSuppressed},
                  {0, "b|D|1", kAllowed}});
}

// The window opened at 0 ends at 900 exactly, and the next runs from 900. So 1799 is 899 seconds
// in and still refused, while 1800 opens a third.
TEST(CaptureRateLimiter, AWindowOf900SecondsReopensTheKey) {
    CaptureRateLimiter limiter;
    run(limiter, {{0, "k", kAllowed},
                  {1, "k", kAllowed},
                  {2, "k", kAllowed},
                  {3, "k", kFirstSuppressed},
                  // The window counts from its first report, not from the last one.
                  {900, "k", kAllowed},
                  {901, "k", kAllowed},
                  {902, "k", kAllowed},
                  {903, "k", kFirstSuppressed},
                  {1799, "k", kSuppressed},
                  {1800, "k", kAllowed}});
}

TEST(CaptureRateLimiter, LimitsThatAreNotPositiveTurnLimitingOff) {
    for (const auto& [max, window] : std::vector<std::pair<int, double>>{{0, 900}, {-1, 900}, {3, 0}, {3, -5}}) {
        CaptureRateLimiter limiter;
        limiter.maxCapturesPerWindow = max;
        limiter.window = window;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(limiter.shouldCapture("k", kStart), kAllowed) << max << " " << window;
        }
    }
}

// At -5000 the elapsed time is -5100 seconds, which must not count as an expired window.
TEST(CaptureRateLimiter, AClockThatWentBackDoesNotReopenTheWindow) {
    CaptureRateLimiter limiter;
    run(limiter, {{100, "k", kAllowed}, {100, "k", kAllowed}, {100, "k", kAllowed}, {-5000, "k", kFirstSuppressed}});
}

}  // namespace
}  // namespace quorix
