#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace quorix {

// Lets at most maxCapturesPerWindow reports of one key through per window of `window` seconds
// and notes the first refusal of each window, so that a fault repeating in a loop leaves three
// reports and one breadcrumb per window. Limits that are not positive turn limiting off.
// Not thread-safe by itself: the error reporter guards its one instance with a lock.
class CaptureRateLimiter {
public:
    struct Decision {
        bool allowed = false;
        bool firstSuppression = false;

        friend bool operator==(const Decision&, const Decision&) = default;
    };

    int maxCapturesPerWindow = 3;
    double window = 900.0;  // seconds

    Decision shouldCapture(const QString& key, const QDateTime& now);

private:
    struct Bucket {
        QDateTime windowStart;
        int sentCount = 0;
        bool didBreadcrumbSuppression = false;
    };

    QHash<QString, Bucket> buckets_;
};

}  // namespace quorix
