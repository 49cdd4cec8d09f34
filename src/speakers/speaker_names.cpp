/*
 * Cleans typed speaker names, compares them and picks out generic labels. The lookup takes the
 * first match in the order of the span it is given, so the caller's order decides between speakers
 * whose names are equal after folding.
 */
#include "speakers/speaker_names.h"

#include "model/speaker.h"
#include "model/text_folding.h"

#include <QRegularExpression>

namespace quorix {

// Only the ends are trimmed: " Ana  Lee " becomes "Ana  Lee", with its inner double space kept.
QString trimmedSpeakerName(const QString& typed) {
    return typed.trimmed();
}

bool isSameSpeakerName(const QString& storedName, const QString& trimmedName) {
    return foldForSearch(storedName.toStdString()) == foldForSearch(trimmedName.toStdString());
}

std::shared_ptr<Speaker> speakerNamed(std::span<const std::shared_ptr<Speaker>> speakers, const QString& trimmedName) {
    for (const auto& speaker : speakers) {
        if (isSameSpeakerName(speaker->name(), trimmedName)) return speaker;
    }
    return nullptr;
}

bool isGenericSpeakerLabel(const QString& label) {
    // Anchored at the very end: a "$" would also accept a trailing line break.
    static const QRegularExpression generic(
        QRegularExpression::anchoredPattern(QStringLiteral("(Remote Speaker|Speaker) [1-9][0-9]*")));
    return generic.match(label).hasMatch();
}

}  // namespace quorix
