/*
 * Turns a chat reply into paragraphs and bullets, the text of a block into styled runs, and runs
 * into rich text. The inline reader goes over its text once and cuts it into atoms, then pairs the
 * emphasis delimiters among them, and last joins the atoms into runs; pairing has to wait until
 * the last atom is in. Its look-ahead questions are answered from indexes built on first use, so
 * the text must not change while it is read. Markup that doesn't work out stays in the result as
 * plain characters. The test for openable links is applied both when runs are made and when they
 * are written out.
 */
#include "chat/chat_markdown.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

namespace quorix {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Horizontal white space: spaces and tabs and the other blanks that are not line breaks.
bool isHorizontalSpace(QChar c) { return !isLineBreak(c) && (c.isSpace() || c.category() == QChar::Separator_Space); }

QString trimHorizontal(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line.at(start))) ++start;
    while (end > start && isHorizontalSpace(line.at(end - 1))) --end;
    return line.mid(start, end - start);
}

bool isAsciiPunctuation(QChar c) {
    static const QString punctuation = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return punctuation.contains(c);
}

// Covers Unicode punctuation and symbols, a wider set than the ASCII one a backslash can escape;
// the flanking tests in delimiterRun rely on it.
bool isPunctuationOrSymbol(QChar c) { return c.isPunct() || c.isSymbol(); }

// A link address may nest parentheses this deep; a deeper one is not an address. (The bound keeps
// every look for an address short: see InlineParser::destination.)
constexpr int kMostAddressParentheses = 32;

// Where the characters the parser looks ahead for occur, so that every "where is the next one"
// is answered without scanning the text again: the whole reader stays linear in the text.
class Lookahead {
public:
    explicit Lookahead(const QString& text) : text_(text) {}

    // The first `c` at or after `from`, or -1.
    qsizetype next(QChar c, qsizetype from) {
        // The first question about a character collects all its positions in one pass; later ones
        // find the list and just search it. The pass runs upwards, which leaves the list sorted as
        // lower_bound needs.
        auto [found, added] = positions_.try_emplace(c.unicode());
        std::vector<qsizetype>& at = found->second;
        if (added) {
            for (qsizetype i = 0; i < text_.size(); ++i) {
                if (text_.at(i) == c) at.push_back(i);
            }
        }
        const auto it = std::lower_bound(at.begin(), at.end(), from);
        return it == at.end() ? -1 : *it;
    }

    // The first run of exactly `length` backticks (a whole run) starting at or after `from`, or -1.
    qsizetype nextTickRun(qsizetype length, qsizetype from) {
        // Only the starts of whole runs are listed, so a longer run never matches. In "`a``b`" the
        // runs start at 0, 2 and 5; asking for length 1 from index 1 skips the pair at 2 and gives
        // 5.
        indexTickRuns();
        const auto found = runsByLength_.find(length);
        if (found == runsByLength_.end()) return -1;
        const auto it = std::lower_bound(found->second.begin(), found->second.end(), from);
        return it == found->second.end() ? -1 : *it;
    }

    // The first place at or after `from` where `length` backticks follow each other (possibly
    // inside a longer run), or -1.
    qsizetype nextTicks(qsizetype length, qsizetype from) {
        indexTickRuns();
        // The run reaching past `from` may hold enough from `from` on.
        const auto reaching = std::upper_bound(runEnds_.begin(), runEnds_.end(), from);
        // Ends are exclusive, so a run that stops right at `from` has already been passed over,
        // and no run left means no answer.
        if (reaching == runEnds_.end()) return -1;
        const size_t index = static_cast<size_t>(reaching - runEnds_.begin());
        // A run that began before `from` counts only with its part from there on. In "``a```",
        // asking for 2 from index 1 leaves one backtick of the first run, which is too few, so the
        // tree supplies the run at 3.
        const qsizetype start = std::max(runStarts_[index], from);
        if (runEnds_[index] - start >= length) return start;
        const size_t later = firstRunAtLeast(index + 1, length);
        return later < runStarts_.size() ? runStarts_[later] : -1;
    }

private:
    void indexTickRuns() {
        // Built once, on the first question about backticks; text without any such question pays
        // nothing.
        if (indexed_) return;
        indexed_ = true;
        for (qsizetype i = 0; i < text_.size();) {
            if (text_.at(i) != QLatin1Char('`')) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < text_.size() && text_.at(end) == QLatin1Char('`')) ++end;
            runStarts_.push_back(i);
            runEnds_.push_back(end);
            runsByLength_[end - i].push_back(i);
            i = end;
        }
        // A tree of the longest run below each node, for "the first run from here at least so long".
        leaves_ = 1;
        while (leaves_ < runStarts_.size()) leaves_ *= 2;
        // Run r sits at leaves_ + r and the children of node n are 2n and 2n + 1, which is why
        // leaves_ is a power of two. Three runs give 4 leaves, at 4 to 7, with 7 left at zero; as
        // callers ask for at least one backtick, a padding leaf is never picked.
        longest_.assign(2 * leaves_, 0);
        for (size_t r = 0; r < runStarts_.size(); ++r) longest_[leaves_ + r] = runEnds_[r] - runStarts_[r];
        for (size_t node = leaves_ - 1; node > 0; --node) {
            longest_[node] = std::max(longest_[2 * node], longest_[2 * node + 1]);
        }
    }

    // The first run index at or after `from` of at least `length` backticks; the run count if none.
    size_t firstRunAtLeast(size_t from, qsizetype length) const {
        return firstRunAtLeast(1, 0, leaves_, from, length);
    }
    size_t firstRunAtLeast(size_t node, size_t low, size_t high, size_t from, qsizetype length) const {
        // Gives up on a subtree that lies wholly before `from` or whose longest run is too short.
        // Trying the left half first is what makes the result the first such run, and the run
        // count doubles as "none".
        if (high <= from || longest_[node] < length) return runStarts_.size();
        if (high - low == 1) return low;
        const size_t middle = (low + high) / 2;
        const size_t left = firstRunAtLeast(2 * node, low, middle, from, length);
        return left < runStarts_.size() ? left : firstRunAtLeast(2 * node + 1, middle, high, from, length);
    }

    // Held by reference, so the text has to outlive this object and stay unchanged once an index
    // exists.
    const QString& text_;
    std::unordered_map<char16_t, std::vector<qsizetype>> positions_;
    bool indexed_ = false;
    std::vector<qsizetype> runStarts_;
    std::vector<qsizetype> runEnds_;
    std::unordered_map<qsizetype, std::vector<qsizetype>> runsByLength_;
    size_t leaves_ = 1;
    std::vector<qsizetype> longest_;
};

// One piece of the line before emphasis is resolved: finished runs (text, code, a link) or a
// run of delimiter characters that may open or close emphasis.
struct Atom {
    std::vector<InlineRun> runs;
    bool isDelimiter = false;
    QChar character;
    // Delimiters not yet used up by a pair; what is left at the end is shown as text.
    // originalCount keeps the full length, which the rule of three in resolveEmphasis needs.
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    // How many pairs of each style enclose this atom, filled in by resolveEmphasis; flatten
    // applies the style when the number is above zero.
    int strong = 0;
    int emphasis = 0;
    int strikethrough = 0;
};

// Reads one text, once: position_ and atoms_ are not reset, so each text needs a parser of its
// own. With insideLink set, "[" and "<" are plain characters, which keeps links from nesting and
// the recursion in link() to one level.
class InlineParser {
public:
    InlineParser(const QString& text, bool insideLink) : text_(text), insideLink_(insideLink), ahead_(text) {}

    std::vector<InlineRun> parse() {
        while (position_ < text_.size()) step();
        // Text after the last markup is still pending here and would be lost without this; it has
        // to become an atom before the pairing sizes its tables.
        flushText();
        resolveEmphasis();
        return flatten();
    }

private:
    void step() {
        // Every branch must move position_ forward, or the loop in parse() never ends. link() and
        // autolink() leave it alone when they return false, and the one character is then taken as
        // text so that reading goes on right behind it.
        const QChar c = text_.at(position_);
        if (c == QLatin1Char('\\') && position_ + 1 < text_.size() && isAsciiPunctuation(text_.at(position_ + 1))) {
            pending_ += text_.at(position_ + 1);
            position_ += 2;
        } else if (c == QLatin1Char('`')) {
            codeSpan();
        } else if (c == QLatin1Char('!') && position_ + 1 < text_.size() && text_.at(position_ + 1) == QLatin1Char('[')) {
            if (!link(position_ + 1, true)) {
                pending_ += c;
                ++position_;
            }
        } else if (c == QLatin1Char('[') && !insideLink_) {
            if (!link(position_, false)) {
                pending_ += c;
                ++position_;
            }
        } else if (c == QLatin1Char('<') && !insideLink_) {
            if (!autolink()) {
                pending_ += c;
                ++position_;
            }
        } else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
            delimiterRun(c);
        } else {
            pending_ += c;
            ++position_;
        }
    }

    void flushText() {
        if (pending_.isEmpty()) return;
        Atom atom;
        atom.runs.push_back(InlineRun{pending_});
        atoms_.push_back(std::move(atom));
        pending_.clear();
    }

    void pushRuns(std::vector<InlineRun> runs) {
        // Pending text stands before these runs, so it must become an atom first or the order of
        // the line would change.
        flushText();
        Atom atom;
        atom.runs = std::move(runs);
        atoms_.push_back(std::move(atom));
    }

    static qsizetype runLength(const QString& text, qsizetype from, QChar c) {
        qsizetype end = from;
        while (end < text.size() && text.at(end) == c) ++end;
        return end - from;
    }

    void codeSpan() {
        const qsizetype ticks = runLength(text_, position_, QLatin1Char('`'));
        // Only a run of the same length closes the span, and backslashes in between have no effect
        // because the content is copied as it stands.
        const qsizetype next = ahead_.nextTickRun(ticks, position_ + ticks);
        if (next >= 0) {
            QString content = text_.mid(position_ + ticks, next - position_ - ticks);
            for (QChar& ch : content) {
                if (isLineBreak(ch)) ch = QLatin1Char(' ');
            }
            // Takes one blank off each side, so that content can start or end with a backtick: "``
            // ` ``" yields a single backtick. Content of blanks alone is kept whole. Line breaks
            // have become blanks by now and count too.
            if (content.size() >= 2 && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' ')) &&
                !content.trimmed().isEmpty()) {
                content = content.mid(1, content.size() - 2);
            }
            InlineRun run{content};
            run.code = true;
            pushRuns({run});
            position_ = next + ticks;
            return;
        }
        // The whole run becomes text at once. Stepping over a single backtick instead would let
        // the rest of the run open a shorter span: in "``a`" the second one would pair with the
        // last.
        pending_ += QString(ticks, QLatin1Char('`'));
        position_ += ticks;
    }

    // The index of the "]" closing the bracket at `open`, skipping escapes and code spans; -1 when
    // there is none. One look settles every bracket it passes: their answers are kept.
    qsizetype closingBracket(qsizetype open) {
        // `open` must be the index of a "[". It is the first entry on the stack, and the loop
        // returns as soon as the stack is empty, so a "]" always finds an opener there.
        if (const auto known = closings_.find(open); known != closings_.end()) return known->second;
        std::vector<qsizetype> opened;
        for (qsizetype i = open; i < text_.size(); ++i) {
            const QChar c = text_.at(i);
            if (c == QLatin1Char('\\')) {
                ++i;
            } else if (c == QLatin1Char('`')) {
                const qsizetype ticks = runLength(text_, i, QLatin1Char('`'));
                const qsizetype close = ahead_.nextTicks(ticks, i + ticks);
                // Leaves i on the last character of what is skipped, since the loop adds one.
                // Without closing backticks only the opening run is passed, and brackets after it
                // still count.
                i = close < 0 ? i + ticks - 1 : close + ticks - 1;
            } else if (c == QLatin1Char('[')) {
                opened.push_back(i);
            } else if (c == QLatin1Char(']')) {
                // In "[a[b]](u)" the look from 0 records 4 for the bracket at 2 and then 5 for the
                // one at 0; a later question about either is a lookup.
                closings_[opened.back()] = i;
                opened.pop_back();
                if (opened.empty()) return i;
            }
        }
        // The end of the text was reached, so the brackets still open can never close; keeping -1
        // for them spares another scan to the end for each.
        for (qsizetype unclosed : opened) closings_[unclosed] = -1;
        return -1;
    }

    // "(destination "title")" at `from`; the destination and the index after ")".
    std::optional<std::pair<QString, qsizetype>> destination(qsizetype from) {
        if (from >= text_.size() || text_.at(from) != QLatin1Char('(')) return std::nullopt;
        qsizetype i = from + 1;
        const auto skipSpaces = [&] {
            while (i < text_.size() && text_.at(i).isSpace()) ++i;
        };
        skipSpaces();
        QString address;
        if (i < text_.size() && text_.at(i) == QLatin1Char('<')) {
            const qsizetype close = ahead_.next(QLatin1Char('>'), i + 1);
            if (close < 0) return std::nullopt;
            // Asks the index whether a character occurs before the closing ">" rather than
            // scanning the address; a line break or a second "<" there rules the address out. The
            // address itself is taken as written, backslashes included.
            const auto inside = [&](QChar c) {
                const qsizetype at = ahead_.next(c, i + 1);
                return at >= 0 && at < close;
            };
            if (inside(QLatin1Char('\n')) || inside(QLatin1Char('<'))) return std::nullopt;
            address = text_.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            // Balanced parentheses belong to the address: in "(a(b)c)" the inner pair takes depth
            // to 1 and back to 0, and the last ")" then ends the address "a(b)c".
            int depth = 0;
            while (i < text_.size()) {
                const QChar c = text_.at(i);
                if (c.isSpace() || c.category() == QChar::Other_Control) break;
                if (c == QLatin1Char('\\') && i + 1 < text_.size() && isAsciiPunctuation(text_.at(i + 1))) {
                    address += text_.at(i + 1);
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('(') && ++depth > kMostAddressParentheses) return std::nullopt;
                if (c == QLatin1Char(')')) {
                    if (depth == 0) break;
                    --depth;
                }
                address += c;
                ++i;
            }
            // A blank or the end of the text came while a parenthesis was still open, so this is
            // no address.
            if (depth != 0) return std::nullopt;
        }
        skipSpaces();
        if (i < text_.size() && (text_.at(i) == QLatin1Char('"') || text_.at(i) == QLatin1Char('\'') ||
                                 text_.at(i) == QLatin1Char('('))) {
            // The title is stepped over and dropped. The next closing mark of its kind ends it,
            // even with a backslash before it, and after that only blanks may come before the ")".
            const QChar close = text_.at(i) == QLatin1Char('(') ? QLatin1Char(')') : text_.at(i);
            const qsizetype end = ahead_.next(close, i + 1);
            if (end < 0) return std::nullopt;
            i = end + 1;
            skipSpaces();
        }
        if (i >= text_.size() || text_.at(i) != QLatin1Char(')')) return std::nullopt;
        return std::make_pair(address, i + 1);
    }

    bool link(qsizetype open, bool image) {
        // The address has to follow the "]" directly: "[a] (b)" is not a link. position_ moves
        // only on success, as step() expects.
        const qsizetype close = closingBracket(open);
        if (close < 0) return false;
        const auto target = destination(close + 1);
        if (!target) return false;
        const QString label = text_.mid(open + 1, close - open - 1);
        if (image) {
            // No image is ever loaded: its description stands in as plain text.
            pushRuns({InlineRun{label}});
        } else {
            // The label gets a parser and indexes of its own, so delimiters inside it cannot pair
            // with those outside. Emphasis around the whole link is added later, in flatten.
            std::vector<InlineRun> inner = InlineParser(label, true).parse();
            const QUrl url(target->first, QUrl::TolerantMode);
            // A target that may not be opened costs only the link; the label keeps its text and
            // styles.
            if (isOpenableChatLink(url)) {
                for (InlineRun& run : inner) run.link = url;
            }
            pushRuns(std::move(inner));
        }
        position_ = target->second;
        return true;
    }

    // "<scheme:address>": a scheme of 2 to 32 characters (a letter, then letters, digits, "+", "."
    // or "-"), and an address without blanks or angle brackets.
    bool autolink() {
        const auto isAsciiLetter = [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        };
        const auto isSchemeCharacter = [&](QChar c) {
            return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                   c == QLatin1Char('.') || c == QLatin1Char('-');
        };
        const auto endsAddress = [](QChar c) {
            const char16_t u = c.unicode();
            return u == u' ' || (u >= 0x09 && u <= 0x0D) || u == u'<' || u == u'>';
        };
        const qsizetype start = position_ + 1;
        if (start >= text_.size() || !isAsciiLetter(text_.at(start))) return false;
        // Stopping at 33 characters is enough to tell a scheme that is too long from one of
        // exactly 32, which the next test still lets through.
        qsizetype i = start + 1;
        while (i < text_.size() && i - start < 33 && isSchemeCharacter(text_.at(i))) ++i;
        if (i - start < 2 || i - start > 32 || i >= text_.size() || text_.at(i) != QLatin1Char(':')) return false;
        while (i < text_.size() && !endsAddress(text_.at(i))) ++i;
        if (i >= text_.size() || text_.at(i) != QLatin1Char('>')) return false;
        const QString address = text_.mid(start, i - start);
        InlineRun run{address};
        const QUrl url(address, QUrl::TolerantMode);
        // The angle brackets go in either case: "<tel:123>" is shown as "tel:123" without a link.
        if (isOpenableChatLink(url)) run.link = url;
        pushRuns({run});
        position_ = i + 1;
        return true;
    }

    void delimiterRun(QChar c) {
        const qsizetype length = runLength(text_, position_, c);
        // Only a pair of tildes strikes text through; one, or three and more, are ordinary text
        // and can stay in pending_.
        if (c == QLatin1Char('~') && length != 2) {
            pending_ += QString(length, c);
            position_ += length;
            return;
        }
        // The edges of the text count as blanks, so a run at the very start can open and one at
        // the very end can close.
        const QChar before = position_ > 0 ? text_.at(position_ - 1) : QLatin1Char(' ');
        const QChar after = position_ + length < text_.size() ? text_.at(position_ + length) : QLatin1Char(' ');
        // A run may open when text follows it and close when text precedes it. Punctuation on that
        // side counts only if the other side is a blank or punctuation as well.
        const bool leftFlanking = !after.isSpace() && (!isPunctuationOrSymbol(after) || before.isSpace() ||
                                                       isPunctuationOrSymbol(before));
        const bool rightFlanking = !before.isSpace() && (!isPunctuationOrSymbol(before) || after.isSpace() ||
                                                         isPunctuationOrSymbol(after));
        flushText();
        Atom atom;
        atom.isDelimiter = true;
        atom.character = c;
        atom.count = atom.originalCount = static_cast<int>(length);
        // Underscores within a word stay literal: in "a_b_c" both are flanked by letters on either
        // side, so neither opens nor closes, while "a*b*c" does emphasise the b.
        if (c == QLatin1Char('_')) {
            atom.canOpen = leftFlanking && (!rightFlanking || isPunctuationOrSymbol(before));
            atom.canClose = rightFlanking && (!leftFlanking || isPunctuationOrSymbol(after));
        } else {
            atom.canOpen = leftFlanking;
            atom.canClose = rightFlanking;
        }
        atoms_.push_back(std::move(atom));
        position_ += length;
    }

    // Pairs closers with the nearest suitable opener before them. The openers still available wait
    // on a stack: a pair takes every delimiter between its two ends off it (they can no longer pair
    // with anything outside), and a closer that found no opener leaves a floor for the closers of
    // its kind, below which no later one looks again. The styles a pair gives to what lies between
    // are counted at its ends and summed once at the end.
    void resolveEmphasis() {
        std::vector<size_t> openers;
        // The key holds everything the search below asks of a closer: its character, whether it
        // can also open, and its length modulo 3. Closers with the same key would therefore be
        // refused by the same openers. A new condition on the closer has to join the key.
        std::map<std::tuple<char16_t, bool, int>, size_t> floors;
        std::vector<int> strong(atoms_.size() + 1, 0);
        std::vector<int> emphasis(atoms_.size() + 1, 0);
        std::vector<int> strikethrough(atoms_.size() + 1, 0);
        for (size_t closer = 0; closer < atoms_.size(); ++closer) {
            Atom& close = atoms_[closer];
            if (!close.isDelimiter) continue;
            const std::tuple<char16_t, bool, int> kind{close.character.unicode(), close.canOpen, close.originalCount % 3};
            // One closer may serve several pairs. For "***a***" the first round uses two
            // delimiters of each run for strong, and the second uses the one left for emphasis.
            while (close.canClose && close.count > 0) {
                size_t& floor = floors.try_emplace(kind, 0).first->second;
                std::optional<size_t> found;
                for (size_t o = openers.size(); o-- > floor;) {
                    const Atom& open = atoms_[openers[o]];
                    if (open.count == 0 || open.character != close.character) continue;
                    // The rule of three: in "*foo**bar*" the middle run could both open and close,
                    // and 1 + 2 is divisible by 3, so it pairs with neither star. The outer stars
                    // then pair with each other and "**" remains as text.
                    const bool bothWays = open.canClose || close.canOpen;
                    if (bothWays && (open.originalCount + close.originalCount) % 3 == 0 &&
                        !(open.originalCount % 3 == 0 && close.originalCount % 3 == 0) && close.character != QLatin1Char('~')) {
                        continue;
                    }
                    found = o;
                    break;
                }
                if (!found) {
                    // Nothing now on the stack suits a closer of this kind, so the next one
                    // searches only openers pushed from here on.
                    floor = openers.size();
                    break;
                }
                const size_t opener = openers[*found];
                Atom& open = atoms_[opener];
                const int used = (open.count >= 2 && close.count >= 2) ? 2 : 1;
                std::vector<int>& style = close.character == QLatin1Char('~') ? strikethrough : used == 2 ? strong : emphasis;
                // Marks where the style begins and ends, leaving out the delimiters themselves. A
                // pair at atoms 0 and 2 writes +1 at 1 and -1 at 2, and the running sums below
                // give atom 1 a depth of 1 and the other two 0.
                ++style[opener + 1];
                --style[closer];
                for (size_t above = *found + 1; above < openers.size(); ++above) {
                    atoms_[openers[above]].canOpen = atoms_[openers[above]].canClose = false;
                }
                openers.resize(*found + 1);
                open.count -= used;
                close.count -= used;
                // An opener with delimiters left stays on top of the stack, where this closer or a
                // later one can still use it.
                if (open.count == 0) openers.pop_back();
                // A floor never stands above openers that came after it.
                for (auto& entry : floors) entry.second = std::min(entry.second, openers.size());
            }
            // Reached after the closing attempts, so a run that can do both opens only with what
            // those left over.
            if (close.canOpen && close.count > 0) openers.push_back(closer);
        }
        int strongDepth = 0;
        int emphasisDepth = 0;
        int strikethroughDepth = 0;
        for (size_t i = 0; i < atoms_.size(); ++i) {
            atoms_[i].strong = strongDepth += strong[i];
            atoms_[i].emphasis = emphasisDepth += emphasis[i];
            atoms_[i].strikethrough = strikethroughDepth += strikethrough[i];
        }
    }

    std::vector<InlineRun> flatten() const {
        std::vector<InlineRun> runs;
        const auto append = [&runs](InlineRun run) {
            if (run.text.isEmpty()) return;
            if (!runs.empty()) {
                InlineRun& last = runs.back();
                // Neighbours of equal style become one run, such as text next to a leftover "*".
                // Code is exempt, so two code spans side by side remain two runs.
                if (last.strong == run.strong && last.emphasis == run.emphasis && last.code == run.code &&
                    last.strikethrough == run.strikethrough && last.link == run.link && !run.code) {
                    last.text += run.text;
                    return;
                }
            }
            runs.push_back(std::move(run));
        };
        for (const Atom& atom : atoms_) {
            std::vector<InlineRun> pieces = atom.runs;
            // Delimiters that found no partner come back as text; a fully used run gives an empty
            // string, which append drops.
            if (atom.isDelimiter) pieces = {InlineRun{QString(atom.count, atom.character)}};
            for (InlineRun& piece : pieces) {
                // Joined with "or", because the runs of a link label already carry the styles
                // found inside the label.
                piece.strong = piece.strong || atom.strong > 0;
                piece.emphasis = piece.emphasis || atom.emphasis > 0;
                piece.strikethrough = piece.strikethrough || atom.strikethrough > 0;
                append(std::move(piece));
            }
        }
        return runs;
    }

    const QString& text_;
    bool insideLink_;
    Lookahead ahead_;
    // Maps the index of a "[" to that of its "]", or to -1 when it has none.
    std::unordered_map<qsizetype, qsizetype> closings_;
    qsizetype position_ = 0;
    // Plain text read but not yet made into an atom; it must be flushed before another atom is
    // added.
    QString pending_;
    std::vector<Atom> atoms_;
};

}  // namespace

std::vector<ChatBlock> chatBlocks(const QString& reply) {
    QStringList lines;
    QString current;
    for (const QChar c : reply) {
        if (isLineBreak(c)) {
            lines.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last line has no break after it. An empty reply gives one empty line here and so no
    // blocks.
    lines.append(current);

    std::vector<ChatBlock> blocks;
    QStringList paragraph;
    const auto flush = [&] {
        if (!paragraph.isEmpty()) blocks.push_back(ChatBlock{paragraph.join(QLatin1Char('\n')), false});
        paragraph.clear();
    };
    // Paragraph lines gather until a blank line or a bullet ends them, and a bullet is always a
    // single line. "a", "b", "- c", "d" give the paragraph "a" and "b", the bullet "c" and the
    // paragraph "d".
    for (const QString& line : lines) {
        const QString trimmed = trimHorizontal(line);
        if (trimmed.isEmpty()) {
            flush();
        } else if (trimmed.startsWith(QLatin1String("- "))) {
            flush();
            // Trimming has removed trailing blanks, so a lone "- " arrives as "-", fails the test
            // above and is ordinary text.
            blocks.push_back(ChatBlock{trimmed.mid(2), true});
        } else {
            paragraph.append(trimmed);
        }
    }
    flush();
    return blocks;
}

std::vector<InlineRun> parseInlineMarkdown(const QString& text) { return InlineParser(text, false).parse(); }

bool isOpenableChatLink(const QUrl& url) {
    // An address without a host, such as "https:abc", is refused along with every scheme other
    // than the two below.
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QString inlineRichText(const std::vector<InlineRun>& runs) {
    // HTML would otherwise fold several blanks into one.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const InlineRun& run : runs) {
        // Escaping comes before any tag is added, or the tags themselves would be escaped: "a<b"
        // becomes "a&lt;b", and only then do line breaks turn into <br>. The order below puts code
        // innermost and the link outermost.
        QString piece = run.text.toHtmlEscaped();
        piece.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        if (run.code) piece = QStringLiteral("<code>") + piece + QStringLiteral("</code>");
        if (run.strikethrough) piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        // Tested again because the runs come from the caller and need not stem from the parser
        // above.
        if (run.link && isOpenableChatLink(*run.link)) {
            // The encoded address is escaped as well, since it stands inside a quoted attribute,
            // where "&" has to be written "&amp;".
            piece = QStringLiteral("<a href=\"") + run.link->toString(QUrl::FullyEncoded).toHtmlEscaped() +
                    QStringLiteral("\">") + piece + QStringLiteral("</a>");
        }
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

}  // namespace quorix
