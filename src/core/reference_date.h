#pragma once

#include <QDateTime>

namespace quorix {

// Bookkeeping JSON files write instants as floating-point seconds since
// 2001-01-01 00:00:00 UTC (the reference date).
double toReferenceSeconds(const QDateTime& instant);
QDateTime fromReferenceSeconds(double seconds);

}  // namespace quorix
