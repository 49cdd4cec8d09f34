#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quorix {

// The period of a digest. Raw values "day" and "week".
enum class DigestKind { day, week };

const std::array<DigestKind, 2>& allDigestKinds();
QString rawValue(DigestKind kind);
// Exact match; no value for any other text.
std::optional<DigestKind> digestKindFromRaw(const QString& raw);
// How a stored rangeKindRaw is read: week exactly for "week", otherwise day.
DigestKind storedDigestKind(const QString& raw);

}  // namespace quorix
