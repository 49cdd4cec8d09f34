#pragma once

#include "core/bounded_text.h"

#include <QString>

namespace quorix {

// How much of a text from outside (a name, a title, a model's reply, a message) the window shows.
// A label lays out and paints all the text it holds however little of it fits, and elision
// measures all of it too, so every such text is cut to one of these lengths before it reaches one.
inline constexpr qsizetype kShownLineLength = 200;         // a name, a title, an address: one line
inline constexpr qsizetype kShownParagraphLength = 2000;   // a tooltip, a badge, a banner's message
inline constexpr qsizetype kShownTextLength = 20000;       // any label: a summary, a statement
// And the entries of one list from outside (a summary's decisions) that a page makes rows for.
inline constexpr qsizetype kShownListLength = 50;

// What a view shows of `text`: at most `limit` code units, cut at a character boundary and
// ending in "…" when cut (boundedText, which the records' bounds use too).
inline QString shownText(const QString& text, qsizetype limit) { return boundedText(text, limit); }

inline QString shownLine(const QString& text) { return shownText(text, kShownLineLength); }

// The line under a list cut to kShownListLength entries, for the `hidden` ones left out: "and 3 more".
QString moreEntriesText(qsizetype hidden);

}  // namespace quorix
