/*
 * Counts captures per key in fixed windows, each opened by the first capture after the previous
 * one has run out.
 */
#include "core/capture_rate_limiter.h"

namespace quorix {

CaptureRateLimiter::Decision CaptureRateLimiter::shouldCapture(const QString& key, const QDateTime& now) {
    if (maxCapturesPerWindow <= 0 || window <= 0.0) {
        return {true, false};
    }
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        found = buckets_.insert(key, Bucket{now, 0, false});
    }
    Bucket& bucket = found.value();
    const double elapsed = static_cast<double>(bucket.windowStart.msecsTo(now)) / 1000.0;
    // With the default limits, captures at 0, 10 and 20 s pass, one at 30 s is refused, and one at
    // 900 s opens a new window.
    if (elapsed >= window) {
        bucket = Bucket{now, 0, false};
    }
    if (bucket.sentCount < maxCapturesPerWindow) {
        ++bucket.sentCount;
        return {true, false};
    }
    const bool first = !bucket.didBreadcrumbSuppression;
    bucket.didBreadcrumbSuppression = true;
    return {false, first};
}

}  // namespace quorix
