#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <vector>

namespace quorix {

// Keeps a message that repeats in a loop from flooding the log. Messages are grouped by their
// category and their text with every run of digits taken as the same ("retry 3 of 5" and
// "retry 4 of 5" are one message). Of each group, the first `burst` messages of a window of
// `window` pass; the rest are counted. Once the window is over, the count comes back as one
// summary line ("… repeated 47 more times in 10 s"), handed out by the next admit() or flush()
// of any message. Not thread-safe by itself: the log output guards its one instance with a lock.
class LogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    struct Summary {
        QString category;
        QString firstText;        // the first text of the group in the window that ended
        qint64 suppressed = 0;    // messages held back in that window
        double windowSeconds = 0;

        // "<first text> (repeated <n> more time(s) in <s> s)".
        QString text() const;
        friend bool operator==(const Summary&, const Summary&) = default;
    };

    struct Decision {
        bool pass = true;
        // Windows that ended with held-back messages, oldest first, to be written before this
        // message.
        std::vector<Summary> summaries;
    };

    int burst = 5;
    std::chrono::milliseconds window{10'000};

    Decision admit(const QString& category, const QString& text, Clock::time_point now);
    // The summaries of every window that has ended by `now` (all of them with `everything`).
    std::vector<Summary> flush(Clock::time_point now, bool everything = false);

    // The grouping key: digit runs become '#'.
    static QString groupKey(const QString& category, const QString& text);

private:
    struct Group {
        QString category;
        QString firstText;
        Clock::time_point windowStart;
        int passed = 0;
        qint64 suppressed = 0;
    };

    QHash<QString, Group> groups_;
};

}  // namespace quorix
