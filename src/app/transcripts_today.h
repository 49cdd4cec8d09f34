#pragma once

#include "model/store_error.h"

#include <QDateTime>

#include <expected>

namespace quorix {

class ModelContext;

// The local midnight that began the day of `now`, as an instant.
QDateTime startOfLocalDay(const QDateTime& now);

// Statements saved since the local midnight before `now`, whichever launch saved them (the
// menu's "… transcripts today" line).
std::expected<qint64, StoreError> countTranscriptsToday(ModelContext& context, const QDateTime& now);

}  // namespace quorix
