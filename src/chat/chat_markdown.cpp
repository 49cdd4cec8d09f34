#include "chat/chat_markdown.h"

#include <QRegularExpression>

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

bool isPunctuationOrSymbol(QChar c) { return c.isPunct() || c.isSymbol(); }

// One piece of the line before emphasis is resolved: finished runs (text, code, a link) or a
// run of delimiter characters that may open or close emphasis.
struct Atom {
    std::vector<InlineRun> runs;
    bool isDelimiter = false;
    QChar character;
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
    int strong = 0;
    int emphasis = 0;
    int strikethrough = 0;
};

class InlineParser {
public:
    InlineParser(const QString& text, bool insideLink) : text_(text), insideLink_(insideLink) {}

    std::vector<InlineRun> parse() {
        while (position_ < text_.size()) step();
        flushText();
        resolveEmphasis();
        return flatten();
    }

private:
    void step() {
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
        qsizetype search = position_ + ticks;
        while (search < text_.size()) {
            const qsizetype next = text_.indexOf(QLatin1Char('`'), search);
            if (next < 0) break;
            const qsizetype length = runLength(text_, next, QLatin1Char('`'));
            if (length == ticks) {
                QString content = text_.mid(position_ + ticks, next - position_ - ticks);
                for (QChar& ch : content) {
                    if (isLineBreak(ch)) ch = QLatin1Char(' ');
                }
                if (content.size() >= 2 && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' ')) &&
                    !content.trimmed().isEmpty()) {
                    content = content.mid(1, content.size() - 2);
                }
                InlineRun run{content};
                run.code = true;
                pushRuns({run});
                position_ = next + length;
                return;
            }
            search = next + length;
        }
        pending_ += QString(ticks, QLatin1Char('`'));
        position_ += ticks;
    }

    // The index of the "]" closing the bracket at `open`, skipping escapes and code spans.
    qsizetype closingBracket(qsizetype open) const {
        int depth = 0;
        for (qsizetype i = open; i < text_.size(); ++i) {
            const QChar c = text_.at(i);
            if (c == QLatin1Char('\\')) {
                ++i;
            } else if (c == QLatin1Char('`')) {
                const qsizetype ticks = runLength(text_, i, QLatin1Char('`'));
                const qsizetype close = text_.indexOf(QString(ticks, QLatin1Char('`')), i + ticks);
                i = close < 0 ? i + ticks - 1 : close + ticks - 1;
            } else if (c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char(']') && --depth == 0) {
                return i;
            }
        }
        return -1;
    }

    // "(destination "title")" at `from`; the destination and the index after ")".
    std::optional<std::pair<QString, qsizetype>> destination(qsizetype from) const {
        if (from >= text_.size() || text_.at(from) != QLatin1Char('(')) return std::nullopt;
        qsizetype i = from + 1;
        const auto skipSpaces = [&] {
            while (i < text_.size() && text_.at(i).isSpace()) ++i;
        };
        skipSpaces();
        QString address;
        if (i < text_.size() && text_.at(i) == QLatin1Char('<')) {
            const qsizetype close = text_.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0) return std::nullopt;
            address = text_.mid(i + 1, close - i - 1);
            if (address.contains(QLatin1Char('\n')) || address.contains(QLatin1Char('<'))) return std::nullopt;
            i = close + 1;
        } else {
            int depth = 0;
            while (i < text_.size()) {
                const QChar c = text_.at(i);
                if (c.isSpace() || c.category() == QChar::Other_Control) break;
                if (c == QLatin1Char('\\') && i + 1 < text_.size() && isAsciiPunctuation(text_.at(i + 1))) {
                    address += text_.at(i + 1);
                    i += 2;
                    continue;
                }
                if (c == QLatin1Char('(')) ++depth;
                if (c == QLatin1Char(')')) {
                    if (depth == 0) break;
                    --depth;
                }
                address += c;
                ++i;
            }
            if (depth != 0) return std::nullopt;
        }
        skipSpaces();
        if (i < text_.size() && (text_.at(i) == QLatin1Char('"') || text_.at(i) == QLatin1Char('\'') ||
                                 text_.at(i) == QLatin1Char('('))) {
            const QChar close = text_.at(i) == QLatin1Char('(') ? QLatin1Char(')') : text_.at(i);
            const qsizetype end = text_.indexOf(close, i + 1);
            if (end < 0) return std::nullopt;
            i = end + 1;
            skipSpaces();
        }
        if (i >= text_.size() || text_.at(i) != QLatin1Char(')')) return std::nullopt;
        return std::make_pair(address, i + 1);
    }

    bool link(qsizetype open, bool image) {
        const qsizetype close = closingBracket(open);
        if (close < 0) return false;
        const auto target = destination(close + 1);
        if (!target) return false;
        const QString label = text_.mid(open + 1, close - open - 1);
        if (image) {
            // No image is ever loaded: its description stands in as plain text.
            pushRuns({InlineRun{label}});
        } else {
            std::vector<InlineRun> inner = InlineParser(label, true).parse();
            const QUrl url(target->first, QUrl::TolerantMode);
            if (isOpenableChatLink(url)) {
                for (InlineRun& run : inner) run.link = url;
            }
            pushRuns(std::move(inner));
        }
        position_ = target->second;
        return true;
    }

    bool autolink() {
        static const QRegularExpression form(QStringLiteral("^<([A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^\\s<>]*)>"));
        const QRegularExpressionMatch match = form.match(QStringView(text_).mid(position_));
        if (!match.hasMatch()) return false;
        const QString address = match.captured(1);
        InlineRun run{address};
        const QUrl url(address, QUrl::TolerantMode);
        if (isOpenableChatLink(url)) run.link = url;
        pushRuns({run});
        position_ += match.capturedLength(0);
        return true;
    }

    void delimiterRun(QChar c) {
        const qsizetype length = runLength(text_, position_, c);
        if (c == QLatin1Char('~') && length != 2) {
            pending_ += QString(length, c);
            position_ += length;
            return;
        }
        const QChar before = position_ > 0 ? text_.at(position_ - 1) : QLatin1Char(' ');
        const QChar after = position_ + length < text_.size() ? text_.at(position_ + length) : QLatin1Char(' ');
        const bool leftFlanking = !after.isSpace() && (!isPunctuationOrSymbol(after) || before.isSpace() ||
                                                       isPunctuationOrSymbol(before));
        const bool rightFlanking = !before.isSpace() && (!isPunctuationOrSymbol(before) || after.isSpace() ||
                                                         isPunctuationOrSymbol(after));
        flushText();
        Atom atom;
        atom.isDelimiter = true;
        atom.character = c;
        atom.count = atom.originalCount = static_cast<int>(length);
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

    void resolveEmphasis() {
        for (size_t closer = 0; closer < atoms_.size(); ++closer) {
            Atom& close = atoms_[closer];
            while (close.isDelimiter && close.canClose && close.count > 0) {
                std::optional<size_t> found;
                for (size_t o = closer; o-- > 0;) {
                    const Atom& open = atoms_[o];
                    if (!open.isDelimiter || !open.canOpen || open.count == 0 || open.character != close.character) continue;
                    const bool bothWays = open.canClose || close.canOpen;
                    if (bothWays && (open.originalCount + close.originalCount) % 3 == 0 &&
                        !(open.originalCount % 3 == 0 && close.originalCount % 3 == 0) && close.character != QLatin1Char('~')) {
                        continue;
                    }
                    found = o;
                    break;
                }
                if (!found) break;
                Atom& open = atoms_[*found];
                const int used = (open.count >= 2 && close.count >= 2) ? 2 : 1;
                for (size_t between = *found + 1; between < closer; ++between) {
                    Atom& inner = atoms_[between];
                    if (close.character == QLatin1Char('~')) {
                        ++inner.strikethrough;
                    } else if (used == 2) {
                        ++inner.strong;
                    } else {
                        ++inner.emphasis;
                    }
                    // Delimiters inside a matched pair can no longer pair with anything outside it.
                    if (inner.isDelimiter) inner.canOpen = inner.canClose = false;
                }
                open.count -= used;
                close.count -= used;
            }
        }
    }

    std::vector<InlineRun> flatten() const {
        std::vector<InlineRun> runs;
        const auto append = [&runs](InlineRun run) {
            if (run.text.isEmpty()) return;
            if (!runs.empty()) {
                InlineRun& last = runs.back();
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
            if (atom.isDelimiter) pieces = {InlineRun{QString(atom.count, atom.character)}};
            for (InlineRun& piece : pieces) {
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
    qsizetype position_ = 0;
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
    lines.append(current);

    std::vector<ChatBlock> blocks;
    QStringList paragraph;
    const auto flush = [&] {
        if (!paragraph.isEmpty()) blocks.push_back(ChatBlock{paragraph.join(QLatin1Char('\n')), false});
        paragraph.clear();
    };
    for (const QString& line : lines) {
        const QString trimmed = trimHorizontal(line);
        if (trimmed.isEmpty()) {
            flush();
        } else if (trimmed.startsWith(QLatin1String("- "))) {
            flush();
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
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QString inlineRichText(const std::vector<InlineRun>& runs) {
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const InlineRun& run : runs) {
        QString piece = run.text.toHtmlEscaped();
        piece.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        if (run.code) piece = QStringLiteral("<code>") + piece + QStringLiteral("</code>");
        if (run.strikethrough) piece = QStringLiteral("<s>") + piece + QStringLiteral("</s>");
        if (run.emphasis) piece = QStringLiteral("<i>") + piece + QStringLiteral("</i>");
        if (run.strong) piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        if (run.link && isOpenableChatLink(*run.link)) {
            piece = QStringLiteral("<a href=\"") + run.link->toString(QUrl::FullyEncoded).toHtmlEscaped() +
                    QStringLiteral("\">") + piece + QStringLiteral("</a>");
        }
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

}  // namespace quorix
