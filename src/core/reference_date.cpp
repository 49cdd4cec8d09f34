/*
 * Converts through whole milliseconds since the Unix epoch; instants before 2001 give negative
 * seconds.
 */
#include "core/reference_date.h"

#include <cmath>

namespace quorix {

namespace {
constexpr qint64 kReferenceEpochMSecs = 978307200000LL;  // 2001-01-01T00:00:00Z
}

double toReferenceSeconds(const QDateTime& instant) {
    return static_cast<double>(instant.toMSecsSinceEpoch() - kReferenceEpochMSecs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    // Rounded, not truncated: a product just under a whole millisecond would lose one.
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(kReferenceEpochMSecs + msecs, Qt::UTC);
}

}  // namespace quorix
