#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace quorix {

// One piece of an assistant reply: a paragraph (its lines joined by line feeds) or a bullet item.
struct ChatBlock {
    QString text;
    bool isBullet = false;

    bool operator==(const ChatBlock&) const = default;
};

// Cuts a reply into paragraphs and bullets: lines are cut at every newline character and trimmed
// of horizontal white space; an empty line ends a paragraph; a line starting with "- " ends it too
// and is a bullet of its own (the rest of the line, not trimmed again); other lines join the
// paragraph.
std::vector<ChatBlock> chatBlocks(const QString& reply);

// One run of inline text with its style. `link` is set only for an address that may be opened
// (see isOpenableChatLink); the text of any other link is plain text.
struct InlineRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<QUrl> link;

    bool operator==(const InlineRun&) const = default;
};

// Our own inline Markdown: emphasis and strong emphasis with "*" and "_" (no "_" inside words),
// "~~" strike-through, code spans, [text](address) links, <address> autolinks and backslash
// escapes. White space and line feeds are kept. Nothing else is markup: HTML, images (shown as
// their alt text) and block syntax stay text. Adjacent runs of the same style are merged.
std::vector<InlineRun> parseInlineMarkdown(const QString& text);

// Whether a link from model output may be opened: http and https addresses with a host.
bool isOpenableChatLink(const QUrl& url);

// The runs as Qt rich text for a label: every piece of text escaped, line feeds as <br>, links
// as anchors only for openable addresses. No image, table or other markup can appear.
QString inlineRichText(const std::vector<InlineRun>& runs);

}  // namespace quorix
