/*
 * Classifies the text a speech engine returns by Unicode category and word count. Everything rests
 * on one character test: splitting into words uses it, and the repetition and filler tests then
 * count or look at what is left. The functions keep no state between calls, so they can be called
 * in any order.
 */
#include "speech/speech_output_filters.h"

#include <QRegularExpression>
#include <QSet>

namespace quorix {
namespace {

bool isWordCharacter(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Punctuation ends a word even inside one: "don't stop" gives the three words don, t and stop,
// which counts towards the limits of the two tests below.
QStringList spokenWords(const QString& text) {
    QStringList words;
    QString current;
    for (const char32_t codePoint : text.toUcs4()) {
        if (isWordCharacter(codePoint)) {
            current += QString::fromUcs4(&codePoint, 1);
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    // A text that ends in a letter has no separator to flush its last word, so it is added here.
    if (!current.isEmpty()) words.append(current);
    return words;
}

bool isDegenerateRepetition(const QString& text) {
    const QStringList words = spokenWords(text.toLower());
    if (words.size() < 6) return false;
    const QSet<QString> distinct(words.begin(), words.end());
    // "no no no no no no" has six words and one distinct value, so it is a loop; five times "no"
    // is too short to judge.
    return distinct.size() < 3;
}

QString stripSpecialTokens(const QString& text) {
    // The inner class excludes the bar, so a match cannot run on from one token into the next and
    // swallow the speech between them.
    static const QRegularExpression specialToken(QStringLiteral("<\\|[^|]*\\|>"));
    QString cleaned = text;
    cleaned.remove(specialToken);
    return cleaned.trimmed();
}

bool isFillerSegment(const QString& text, double durationSeconds) {
    const QString cleaned = stripSpecialTokens(text);
    const QList<uint> codePoints = cleaned.toUcs4();
    bool hasWordCharacter = false;
    for (const uint codePoint : codePoints) {
        if (isWordCharacter(codePoint)) {
            hasWordCharacter = true;
            break;
        }
    }
    // Empty text ends here too, which guarantees that front() and back() below have a code point
    // to read.
    if (!hasWordCharacter) return true;
    const uint first = codePoints.front();
    const uint last = codePoints.back();
    if (first == '[' && last == ']') return true;
    if (first == '(' && last == ')') return true;
    if (first == '*' && last == '*') return true;
    return spokenWords(cleaned).size() < 5 && durationSeconds >= 15.0;
}

}  // namespace quorix
