/*
 * Builds a banner as one horizontal row from a Look that stays fixed afterwards; only the message
 * and the busy state change later. The message is kept in fullMessage_, and the label gets a
 * version cut to the line limit, made anew from the full one after each setMessage() and each
 * resize. Presses on the banner itself are tracked from press to release through pressed_, while
 * the action and dismiss buttons have signals of their own.
 */
#include "shell/shell_banner.h"

#include "shell/qx_button.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_spinner.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QToolButton>

namespace quorix {
namespace {

constexpr int kSymbolSize = 16;

class BannerSymbol final : public QWidget {
public:
    BannerSymbol(const QString& symbol, QxColor color, QWidget* parent)
        : QWidget(parent), symbol_(symbol), color_(color) {
        setFixedSize(kSymbolSize, kSymbolSize);
        // Lets presses on the symbol reach the banner beneath, so they count as presses on the
        // banner.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, QxIcons::pixmap(symbol_, QxTheme::shared()->color(color_), kSymbolSize,
                                                 devicePixelRatioF()));
    }

private:
    QString symbol_;
    QxColor color_;
};

// `text` wrapped to `width`, kept to `maxLines` lines, the last one ending in an ellipsis when
// something had to go.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines) {
    // A limit of 0 means no limit, and without a positive width there is nothing to wrap to; both
    // leave the text whole.
    if (maxLines <= 0 || width <= 0) {
        return text;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    // Lays out every line but the last allowed one. With maxLines 3 it takes up to two lines and
    // leaves the remainder to be measured below; with maxLines 1 it takes none, and the whole text
    // is the remainder.
    while (lines.size() < maxLines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // Collapses line breaks and runs of spaces, so the remainder is measured as the single line it
    // would have to fit on.
    const QString rest = text.mid(consumed).simplified();
    const QFontMetrics metrics(font);
    // Everything fits, so the text goes back unchanged and the label wraps it itself. Inserted
    // line breaks are needed only when something is cut.
    if (rest.isEmpty() || metrics.horizontalAdvance(rest) <= width) {
        return text;
    }
    // The earlier lines are joined with hard breaks, so the label breaks where this layout did and
    // the ellipsis lands on the last line.
    lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ShellBanner::ShellBanner(const Look& look, const QString& message, QWidget* parent)
    : QWidget(parent), look_(look), fullMessage_(shownText(message, kShownParagraphLength)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(new BannerSymbol(look_.symbol, look_.symbolColor, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    if (!look_.title.isEmpty()) {
        title_ = new QxLabel(look_.title, QxFont::label, QxColor::textPrimary, this);
        texts->addWidget(title_);
    }
    message_ = new QxLabel(message, QxFont::caption, look_.messageColor, this);
    message_->setWordWrap(true);
    texts->addWidget(message_);
    // The texts take all the spare width through their stretch of 1; the other items have 0 and
    // keep to their own size.
    row->addLayout(texts, 1);

    if (look_.showsProgress) {
        row->addWidget(new QxSpinner(kSymbolSize, this), 0, Qt::AlignVCenter);
    }
    if (!look_.actionTitle.isEmpty()) {
        auto* button = new QxButton(look_.actionTitle, QxButton::Style::secondary, this);
        // The message wraps; the button's title never shrinks.
        button->setMinimumWidth(button->sizeHint().width());
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(button, &QxButton::clicked, this, &ShellBanner::actionTriggered);
        action_ = button;
        // Created together with the action button and placed next to it. One of the two is hidden
        // at a time and a hidden widget takes no room in the layout, so they appear to share one
        // place.
        busyIndicator_ = new QxSpinner(kSymbolSize, this);
        busyIndicator_->hide();
        row->addWidget(action_, 0, Qt::AlignVCenter);
        row->addWidget(busyIndicator_, 0, Qt::AlignVCenter);
    }
    if (look_.dismissible) {
        auto* dismiss = new QToolButton(this);
        dismiss->setAutoRaise(true);
        dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        dismiss->setIconSize(QSize(kSymbolSize, kSymbolSize));
        // The icon is a pixmap with its colour already in it, so it must be rendered again when
        // the appearance changes; a mere repaint would keep the old colour. BannerSymbol needs
        // only update(), because it fetches its pixmap on each paint.
        const auto paintSymbol = [dismiss] {
            dismiss->setIcon(QIcon(QxIcons::pixmap(QStringLiteral("xmark"), QxTheme::shared()->color(QxColor::textSecondary),
                                                   kSymbolSize, dismiss->devicePixelRatioF())));
        };
        paintSymbol();
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, dismiss, paintSymbol);
        connect(dismiss, &QToolButton::clicked, this, &ShellBanner::dismissed);
        dismiss_ = dismiss;
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
    }
    if (look_.acts) {
        row->addWidget(new BannerSymbol(QStringLiteral("chevron.right"), QxColor::textTertiary, this), 0,
                       Qt::AlignVCenter);
        setAccessibleName(look_.title);
    }
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void ShellBanner::setBusy(bool busy) {
    busy_ = busy;
    // The button and its indicator exist together or not at all, so one check covers both. A
    // banner without an action still records the busy state for isBusy().
    if (action_ != nullptr) {
        action_->setVisible(!busy);
        busyIndicator_->setVisible(busy);
    }
}

QString ShellBanner::title() const {
    return title_ != nullptr ? title_->text() : QString();
}

QString ShellBanner::shownMessage() const {
    return message_->text();
}

void ShellBanner::setMessage(const QString& message) {
    fullMessage_ = shownText(message, kShownParagraphLength);
    layOutMessage();
}

void ShellBanner::layOutMessage() {
    // Starts from the full message, never from what the label holds, so a banner that grows wider
    // gets back the words it had cut.
    message_->setText(elidedToLines(fullMessage_, message_->font(), message_->width(), look_.messageMaxLines));
}

void ShellBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutMessage();
}

void ShellBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The banner's tint lies over the page background it is drawn on.
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::background));
    painter.fillRect(rect(), qxWithOpacity(QxTheme::shared()->color(look_.background), look_.backgroundOpacity));
}

void ShellBanner::mousePressEvent(QMouseEvent* event) {
    // Any other button pressed meanwhile sets this to false, so a left press followed by a right
    // press no longer ends in a click.
    pressed_ = look_.acts && event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void ShellBanner::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    // Releasing outside the banner cancels the click. The flag was cleared above before emitting,
    // so one press gives at most one clicked().
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quorix
