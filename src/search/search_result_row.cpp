/*
 * Shows one search hit as a column of labels and makes the whole widget act as a button when it is
 * given a callback. The constructor builds the child widgets from the result and keeps only the
 * callback, so showing another result takes a new row. Mouse and keyboard both end in activate().
 */
#include "search/search_result_row.h"

#include "intelligence/prompt_date_format.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quorix {
namespace {

constexpr int kSymbolSize = 14;
constexpr int kSummaryLines = 3;

// The colour is baked into the pixmap, so it has to be drawn again when the appearance changes.
// The label is the connection's context object: once it is destroyed, the captured pointer is no
// longer used.
QLabel* symbol(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    const auto paint = [label, name] {
        label->setPixmap(QxIcons::pixmap(name, QxTheme::shared()->color(QxColor::textTertiary), kSymbolSize,
                                         label->devicePixelRatioF()));
    };
    paint();
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, label, paint);
    return label;
}

}  // namespace

SearchResultRow::SearchResultRow(const SearchResult& result, std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);

    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    first->addWidget(symbol(result.type == SearchResult::ResultType::transcript ? QStringLiteral("text.quote")
                                                                                 : QStringLiteral("doc.text"),
                            this));
    if (result.speakerName) {
        auto* speaker = new QxLabel(shownLine(*result.speakerName), QxFont::label, QxColor::textPrimary, this);
        speaker->setObjectName(QStringLiteral("speaker"));
        first->addWidget(speaker);
    }
    // The stretch takes the spare width, which keeps the date and the chevron at the right edge
    // with or without a speaker.
    first->addStretch(1);
    first->addWidget(new QxLabel(formattedDate(result.date), QxFont::caption, QxColor::textTertiary, this));
    if (onOpen_) {
        auto* chevron = symbol(QStringLiteral("chevron.right"), this);
        chevron->setObjectName(QStringLiteral("chevron"));
        first->addWidget(chevron);
    }
    column->addLayout(first);

    auto* text = new QxLabel(result.text, QxFont::body, QxColor::textSecondary, this);
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    // A statement is shown whole; a summary is cut to its first lines.
    if (result.type == SearchResult::ResultType::summary) {
        // Cuts by height rather than by characters: a line spacing of 18 pixels allows 54, and
        // text wrapped beyond that is not visible.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * kSummaryLines);
    }
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(text);

    if (result.meetingTitle) {
        auto* title = new QxLabel(shownLine(*result.meetingTitle), QxFont::caption, QxColor::accent, this);
        title->setObjectName(QStringLiteral("meetingTitle"));
        column->addWidget(title);
    }
    // Tests the id, not the title: a result whose meeting has no title shows neither of the two
    // labels.
    if (!result.meetingID) {
        auto* none = new QxLabel(QStringLiteral("No meeting"), QxFont::caption, QxColor::textTertiary, this);
        none->setObjectName(QStringLiteral("noMeeting"));
        column->addWidget(none);
    }

    // Only a row with an action takes the focus, by Tab or click, and it needs the focus to
    // receive the keys handled below.
    if (onOpen_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleDescription(QStringLiteral("Opens the meeting this result belongs to"));
    }
}

void SearchResultRow::activate() {
    if (onOpen_) {
        onOpen_();
    }
}

QString SearchResultRow::formattedDate(const QDateTime& date) {
    // Built on the first call and reused for every later row.
    static const PromptDateFormat format = PromptDateFormat::system();
    return format.dateTime(date);
}

// Acts on release, and only inside the row, so dragging off it before letting go calls the click
// off.
void SearchResultRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate();
    }
    QWidget::mouseReleaseEvent(event);
}

// A key that opens the row is used up here; other keys, and all keys of a row without an action,
// go to the base class, which lets the parent have them.
void SearchResultRow::keyPressEvent(QKeyEvent* event) {
    if (onOpen_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorix
