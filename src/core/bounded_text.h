#pragma once

#include <QString>

namespace quorix {

// The first `limit` UTF-16 code units of `text`, cut back to the last character boundary (a
// grapheme cluster is never split); `text` itself when it is no longer. Reads no more of `text`
// than the limit and the character after it.
QString textPrefix(const QString& text, qsizetype limit);

// textPrefix with "…" after it when the text was cut: the one way a text from outside is cut where
// a person will read it, where it enters the records and where a view shows it.
QString boundedText(const QString& text, qsizetype limit);

}  // namespace quorix
