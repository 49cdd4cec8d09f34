/*
 * Builds one chat bubble and rebuilds its contents when more of the text is asked for. The
 * constructor and showMore both go through render, which cuts the text to the current limits,
 * makes the labels and records two widths for each. Those widths sit in lists that run parallel to
 * labels_, so the three must be filled and cleared together. fitLabels turns them into minimum
 * widths on a resize and after showMore. Colours are kept apart from the text: applyTheme sets
 * them after each render and on each appearance change.
 */
#include "chat/chat_message_row.h"

#include "chat/chat_markdown.h"
#include "chat/chat_surface.h"
#include "shell/qx_button.h"
#include "shell/qx_label.h"
#include "shell/safe_link_opener.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorix {

ChatMessageRow::ChatMessageRow(const QString& role, const QString& text, QWidget* parent)
    : QWidget(parent),
      isUser_(role == QLatin1String("user")),
      text_(text),
      bubble_(new ChatSurface(isUser_ ? QxColor::surfaceMuted : QxColor::surface, QxColor::divider, this)),
      bubbleLayout_(new QVBoxLayout(bubble_)),
      showMore_(new QxButton(QStringLiteral("Show more"), QxButton::Style::ghost, bubble_)) {
    // The 16 pixels left and right are the padding that fitLabels takes off the row's width;
    // change both together.
    bubbleLayout_->setContentsMargins(16, 12, 16, 12);
    bubbleLayout_->setSpacing(12);
    bubbleLayout_->addWidget(showMore_, 0, Qt::AlignLeft);
    connect(showMore_, &QAbstractButton::clicked, this, &ChatMessageRow::showMore);
    render();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (isUser_) {
        // The expanding spacer takes whatever the bubble leaves and so pushes it to the right; an
        // assistant row has it on the other side. Its preferred 32 pixels are the free strip
        // fitLabels counts with.
        row->addSpacerItem(new QSpacerItem(32, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(bubble_, 0, Qt::AlignTop);
    } else {
        row->addWidget(bubble_, 0, Qt::AlignTop);
        row->addSpacerItem(new QSpacerItem(32, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
}

void ChatMessageRow::showMore() {
    // Either limit may be the one that cuts the text, so both grow: one press gives 16000
    // characters and 80 blocks.
    shownCharacters_ += shownStep;
    shownBlocks_ += shownBlocksStep;
    render();
    // The rebuilt labels have no minimum width yet, and a resize event need not follow to set it.
    fitLabels();
}

void ChatMessageRow::render() {
    // Each label lays out and paints all its text, and a bubble's layout grows faster than its
    // labels: only the part asked for so far is made.
    delete body_;
    // The labels were children of the deleted body_, so these pointers are dead and must go before
    // anything walks the list.
    labels_.clear();
    idealWidths_.clear();
    besideWidths_.clear();
    body_ = new QWidget(bubble_);
    auto* content = new QVBoxLayout(body_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);
    const QString shown = shownText(text_, shownCharacters_);
    bool more = shown.size() != text_.size();
    if (isUser_) {
        content->addWidget(textLabel(shown, false, body_));
    } else {
        std::vector<ChatBlock> blocks = chatBlocks(shown);
        // A reply that is cut into 55 blocks shows 40; after one press the limit is 80 and all 55
        // fit.
        if (std::ssize(blocks) > shownBlocks_) {
            blocks.resize(static_cast<std::size_t>(shownBlocks_));
            more = true;
        }
        for (const ChatBlock& block : blocks) {
            QLabel* label = textLabel(inlineRichText(parseInlineMarkdown(block.text)), true, body_);
            if (!block.isBullet) {
                content->addWidget(label);
                continue;
            }
            auto* item = new QHBoxLayout();
            item->setSpacing(8);
            auto* glyph = new QxLabel(QStringLiteral("•"), QxFont::body, QxColor::textPrimary, body_);
            // The glyph is not put in labels_, so fitLabels and applyTheme leave it alone.
            item->addWidget(glyph, 0, Qt::AlignTop);
            // textLabel has just appended a 0 for this label, so the last entry is its own. The 8
            // is the item's spacing: a glyph 6 pixels wide reserves 14.
            besideWidths_.last() = glyph->sizeHint().width() + 8;
            item->addWidget(label, 1);
            content->addLayout(item);
        }
    }
    // Index 0 keeps the text above the "Show more" button, which stays in the layout across
    // renders.
    bubbleLayout_->insertWidget(0, body_);
    showMore_->setVisible(more);
    applyTheme();
}

// Appends one entry to each of the three parallel lists, so a label made here must belong to the
// body_ being built.
QLabel* ChatMessageRow::textLabel(const QString& text, bool rich, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Replies are our own escaped rich text (chat_markdown.h); the user's text is never markup.
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    label->setText(text);
    label->setFont(QxTheme::font(QxFont::body));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With this off, a click emits linkActivated instead of letting Qt open the address itself.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                   (rich ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard : Qt::NoTextInteraction));
    connect(label, &QLabel::linkActivated, label, [](const QString& link) { openSafeLink(QUrl(link)); });
    labels_.append(label);
    // A document without a set text width does not wrap, so its ideal width is that of the longest
    // line. The margin is zeroed because a document has one by default, which would be measured
    // too.
    QTextDocument measure;
    measure.setDefaultFont(label->font());
    measure.setDocumentMargin(0);
    if (rich) {
        measure.setHtml(text);
    } else {
        measure.setPlainText(text);
    }
    // Rounded up with 2 pixels to spare, so that the last word does not wrap for a fraction of a
    // pixel: 120.3 gives 123.
    idealWidths_.append(static_cast<int>(std::ceil(measure.idealWidth())) + 2);
    besideWidths_.append(0);
    return label;
}

void ChatMessageRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitLabels();
}

void ChatMessageRow::fitLabels() {
    // A bubble is as wide as its text on one line, and wraps only when the row leaves less room
    // (32 pixels stay free beside it, 16 of padding on either side).
    const int room = std::max(40, width() - 32 - 32);
    for (qsizetype i = 0; i < labels_.size(); ++i) {
        // In a row 500 wide the room is 436: a label of 300 gets 300, one of 900 gets 436 and
        // wraps, and a bullet that reserves 14 gets at most 422.
        labels_[i]->setMinimumWidth(std::min(idealWidths_[i], room - besideWidths_[i]));
    }
}

// Changes palettes only, so an appearance change needs no new labels or measuring.
void ChatMessageRow::applyTheme() {
    for (QLabel* label : labels_) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QxTheme::shared()->color(QxColor::textPrimary));
        palette.setColor(QPalette::Text, QxTheme::shared()->color(QxColor::textPrimary));
        palette.setColor(QPalette::Link, QxTheme::shared()->color(QxColor::link));
        palette.setColor(QPalette::LinkVisited, QxTheme::shared()->color(QxColor::link));
        label->setPalette(palette);
    }
}

}  // namespace quorix
