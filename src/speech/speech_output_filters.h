#pragma once

#include <QString>
#include <QStringList>

namespace quorix {

// Pure text tests applied to what the speech engine produced. "Words" are the pieces left when a
// text is split at every character that is not a Unicode letter, mark or number.

// The words of a text, in order, empty pieces dropped.
QStringList spokenWords(const QString& text);

// Six or more words (compared lower-cased) with fewer than three distinct values: a hallucinated
// loop such as "thank you thank you thank you".
bool isDegenerateRepetition(const QString& text);

// Text that is not speech: no letter or number at all, a bracketed, parenthesised or starred
// annotation ("[Music]", "(laughs)", "*sigh*"), or fewer than five words stretched over 15 seconds
// or more of audio. Special tokens are removed first.
bool isFillerSegment(const QString& text, double durationSeconds);

// Removes every "<|...|>" token and trims white space and line ends at both ends.
QString stripSpecialTokens(const QString& text);

}  // namespace quorix
