/*
 * Decides whether a group of transcript texts is mostly one repeated thank-you line. Each text is
 * reduced to a comparable key, the keys are counted, and the most frequent one must pass a fixed
 * phrase list as well as count, share and length limits. ICU does the case mapping and character
 * classification, so small helpers convert between QString and ICU strings, which both hold
 * UTF-16.
 */
#include "recovery/hallucinated_transcript.h"

#include <QHash>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

namespace quorix {
namespace {

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text) {
    // The length is passed because ICU's buffer need not end in a null character.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

bool isAlphanumeric(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Lower-cased, split at every character that is not a letter, mark or number, joined by spaces.
QString normalised(const QString& text) {
    icu::UnicodeString lower = toIcu(text);
    lower.toLower(icu::Locale::getRoot());
    QStringList pieces;
    icu::UnicodeString piece;
    // Steps by code point, one or two UTF-16 units, so a surrogate pair is never split. "Thank
    // you!" becomes "thank you".
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        if (isAlphanumeric(c)) {
            piece.append(c);
        } else if (!piece.isEmpty()) {
            pieces.append(fromIcu(piece));
            piece.remove();
        }
        i += U16_LENGTH(c);
    }
    if (!piece.isEmpty()) pieces.append(fromIcu(piece));
    return pieces.join(QLatin1Char(' '));
}

qsizetype graphemeCount(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // UTF-16 units are never fewer than graphemes, so this fallback can only make the length limit
    // stricter.
    if (U_FAILURE(status)) return text.size();
    const icu::UnicodeString icuText = toIcu(text);
    breaks->setText(icuText);
    qsizetype count = 0;
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

}  // namespace

bool isLikelyHallucinatedTranscript(const QStringList& texts) {
    if (texts.size() < 6) return false;
    QHash<QString, qsizetype> counts;
    for (const QString& text : texts) {
        const QString key = normalised(text);
        // One text without a letter, mark or number, such as "...", clears the whole group.
        if (key.isEmpty()) return false;
        ++counts[key];
    }
    QString top;
    qsizetype topCount = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > topCount) {
            top = it.key();
            topCount = it.value();
        }
    }
    static const QStringList phrases = {QStringLiteral("thank you"), QStringLiteral("thank you for watching"),
                                        QStringLiteral("thanks for watching")};
    // 6 of 7 passes (0.86); 6 of 8 fails (0.75), and 5 of 6 fails on the count.
    return phrases.contains(top) && topCount > 5 &&
           static_cast<double>(topCount) / static_cast<double>(texts.size()) >= 0.8 &&
           top.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 5 && graphemeCount(top) < 41;
}

}  // namespace quorix
