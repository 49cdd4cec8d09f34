#include "chat/chat_message_row.h"

#include "chat/chat_markdown.h"
#include "chat/chat_surface.h"
#include "shell/qx_label.h"
#include "shell/safe_link_opener.h"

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
      bubble_(new ChatSurface(isUser_ ? QxColor::surfaceMuted : QxColor::surface, QxColor::divider, this)) {
    auto* content = new QVBoxLayout(bubble_);
    content->setContentsMargins(16, 12, 16, 12);
    content->setSpacing(12);
    if (isUser_) {
        content->addWidget(textLabel(text, false));
    } else {
        for (const ChatBlock& block : chatBlocks(text)) {
            QLabel* label = textLabel(inlineRichText(parseInlineMarkdown(block.text)), true);
            if (!block.isBullet) {
                content->addWidget(label);
                continue;
            }
            auto* item = new QHBoxLayout();
            item->setSpacing(8);
            auto* glyph = new QxLabel(QStringLiteral("•"), QxFont::body, QxColor::textPrimary, bubble_);
            item->addWidget(glyph, 0, Qt::AlignTop);
            besideWidths_.last() = glyph->sizeHint().width() + 8;
            item->addWidget(label, 1);
            content->addLayout(item);
        }
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (isUser_) {
        row->addSpacerItem(new QSpacerItem(32, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row->addWidget(bubble_, 0, Qt::AlignTop);
    } else {
        row->addWidget(bubble_, 0, Qt::AlignTop);
        row->addSpacerItem(new QSpacerItem(32, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    }
    applyTheme();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { applyTheme(); });
}

QLabel* ChatMessageRow::textLabel(const QString& text, bool rich) {
    auto* label = new QLabel(bubble_);
    // Replies are our own escaped rich text (chat_markdown.h); the user's text is never markup.
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    label->setText(text);
    label->setFont(QxTheme::font(QxFont::body));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                   (rich ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard : Qt::NoTextInteraction));
    connect(label, &QLabel::linkActivated, label, [](const QString& link) { openSafeLink(QUrl(link)); });
    labels_.append(label);
    QTextDocument measure;
    measure.setDefaultFont(label->font());
    measure.setDocumentMargin(0);
    if (rich) {
        measure.setHtml(text);
    } else {
        measure.setPlainText(text);
    }
    idealWidths_.append(static_cast<int>(std::ceil(measure.idealWidth())) + 2);
    besideWidths_.append(0);
    return label;
}

void ChatMessageRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A bubble is as wide as its text on one line, and wraps only when the row leaves less room
    // (32 pixels stay free beside it, 16 of padding on either side).
    const int room = std::max(40, width() - 32 - 32);
    for (qsizetype i = 0; i < labels_.size(); ++i) {
        labels_[i]->setMinimumWidth(std::min(idealWidths_[i], room - besideWidths_[i]));
    }
}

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
