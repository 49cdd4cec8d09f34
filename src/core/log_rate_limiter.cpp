/*
 * Collapses repeats of a message into a few passes and one count. admit() first clears ended
 * windows through flush(), then finds or opens the group for the message's key and weighs it
 * against the burst. A window runs from its group's first message and is not extended by later
 * ones.
 */
#include "core/log_rate_limiter.h"

namespace quorix {

QString LogRateLimiter::Summary::text() const {
    return QStringLiteral("%1 (repeated %2 more %3 in %4 s)")
        .arg(firstText)
        .arg(suppressed)
        .arg(suppressed == 1 ? QStringLiteral("time") : QStringLiteral("times"))
        .arg(windowSeconds, 0, 'g', 6);
}

QString LogRateLimiter::groupKey(const QString& category, const QString& text) {
    QString key = category;
    key.reserve(category.size() + 1 + text.size());
    // The separator keeps category "a" with text "bc" apart from "ab" with "c".
    key.append(QLatin1Char('\x1f'));
    bool inDigits = false;
    for (const QChar c : text) {
        if (c.isDigit()) {
            if (!inDigits) key.append(QLatin1Char('#'));
            inDigits = true;
        } else {
            key.append(c);
            inDigits = false;
        }
    }
    return key;
}

std::vector<LogRateLimiter::Summary> LogRateLimiter::flush(Clock::time_point now, bool everything) {
    std::vector<Summary> summaries;
    const double seconds = std::chrono::duration<double>(window).count();
    for (auto it = groups_.begin(); it != groups_.end();) {
        Group& group = it.value();
        // A window that is exactly `window` old has ended.
        if (!everything && now - group.windowStart < window) {
            ++it;
            continue;
        }
        // Groups that stayed within the burst vanish without a summary.
        if (group.suppressed > 0) {
            summaries.push_back(Summary{group.category, group.firstText, group.suppressed, seconds});
        }
        it = groups_.erase(it);
    }
    return summaries;
}

LogRateLimiter::Decision LogRateLimiter::admit(const QString& category, const QString& text, Clock::time_point now) {
    Decision decision;
    // Flushing before the lookup lets a message whose own window has ended open a fresh one.
    decision.summaries = flush(now);
    if (burst <= 0 || window.count() <= 0) {
        return decision;
    }
    const QString key = groupKey(category, text);
    auto it = groups_.find(key);
    if (it == groups_.end()) {
        it = groups_.insert(key, Group{category, text, now, 0, 0});
    }
    Group& group = it.value();
    // With a burst of 5, the sixth message is the first one counted.
    if (group.passed < burst) {
        ++group.passed;
    } else {
        ++group.suppressed;
        decision.pass = false;
    }
    return decision;
}

}  // namespace quorix
