/*
 * Maps digest periods to their stored text and back. Reading comes in a strict form, which reports
 * unknown text, and a lenient one, which turns it into day.
 */
#include "model/digest_kind.h"

namespace quorix {

const std::array<DigestKind, 2>& allDigestKinds() {
    static const std::array<DigestKind, 2> all = {DigestKind::day, DigestKind::week};
    return all;
}

QString rawValue(DigestKind kind) {
    return kind == DigestKind::week ? QStringLiteral("week") : QStringLiteral("day");
}

std::optional<DigestKind> digestKindFromRaw(const QString& raw) {
    if (raw == QLatin1String("day")) return DigestKind::day;
    if (raw == QLatin1String("week")) return DigestKind::week;
    return std::nullopt;
}

// "Week" or an empty text gives day here, while digestKindFromRaw() gives no value for either.
DigestKind storedDigestKind(const QString& raw) {
    return raw == QLatin1String("week") ? DigestKind::week : DigestKind::day;
}

}  // namespace quorix
