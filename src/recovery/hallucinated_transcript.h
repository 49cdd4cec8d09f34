#pragma once

#include <QStringList>

namespace quorix {

// True when the texts look like the speech engine's output on silence or noise: at least six
// texts, at least 80 % of them (and more than five) the same thank-you line ("thank you",
// "thank you for watching", "thanks for watching") once case, punctuation and the characters
// between the words are set aside.
bool isLikelyHallucinatedTranscript(const QStringList& texts);

}  // namespace quorix
