/*
 * Shows one meeting as a scrolling page: a header of facts and buttons, an error badge, and below
 * them either summary and transcript tabs or, without a summary, a placeholder card over the
 * transcript. build() makes the fixed widgets once, while rebuildHeader() and rebuildContent()
 * throw away and remake the parts that depend on the meeting. Every save of the store reaches
 * onStoreSaved(), which compares the stored summary with shownSummary_ to decide how much to
 * remake. Pointers such as tabs_, transcripts_ and status_ hold only for the current build and are
 * null whenever their part is not on the page, so users test them first. The "Copied" labels are
 * driven by lists of due times that one short timer checks.
 */
#include "review/meeting_summary_view.h"

#include "core/clock.h"
#include "core/count_text.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "model/action_item.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/meeting_type.h"
#include "model/model_context.h"
#include "model/speaker.h"
#include "model/store_notifications.h"
#include "model/transcript.h"
#include "review/meeting_clipboard_documents.h"
#include "review/review_buttons.h"
#include "review/speaker_tag_sheet.h"
#include "review/summary_placeholder.h"
#include "review/transcript_list.h"
#include "review/wrapping_row_layout.h"
#include "shell/qx_badge.h"
#include "shell/qx_card.h"
#include "shell/qx_label.h"
#include "shell/qx_metadata_pill.h"
#include "shell/qx_page_background.h"
#include "shell/qx_section_header.h"
#include "shell/qx_symbol.h"
#include "shell/qx_underline_tabs.h"
#include "shell/qx_wrapped_label.h"
#include "shell/shown_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

namespace quorix {

namespace {

// Moves two indexes inwards over spaces and tabs only; line breaks stay. For a tab, a space, "Ann"
// and a space (six characters) first stops at 2 and last at 5, so mid(2, 3) gives "Ann". Text of
// nothing but blanks ends with both indexes equal and gives an empty string.
QString trimmedSpacesAndTabsOf(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && (text[first] == QLatin1Char(' ') || text[first] == QLatin1Char('\t'))) ++first;
    while (last > first && (text[last - 1] == QLatin1Char(' ') || text[last - 1] == QLatin1Char('\t'))) --last;
    return text.mid(first, last - first);
}

// Empties a layout but keeps the layout itself for refilling. Widgets are deleted at once rather
// than with deleteLater(), so a findChildren() right after a rebuild, as in factTexts(), cannot
// meet the old ones. Any member that points into the cleared part dangles from here on, and the
// caller must reset it.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        // A nested layout is its own layout item, so its contents go first and the delete below
        // then frees the layout itself.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// A row of a symbol and a text (key decisions, follow-up topics, action items).
QWidget* symbolRow(const QString& symbol, QxColor color, QWidget* body, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* mark = new QxSymbol(symbol, color, 12, row);
    mark->setContentsMargins(0, 2, 0, 0);
    line->addWidget(mark, 0, Qt::AlignTop);
    // Callers create the body under the card, before the row exists; from here the row owns it,
    // and deleting the row deletes both.
    body->setParent(row);
    line->addWidget(body, 1);
    return row;
}

QxLabel* wrapped(const QString& text, QxFont font, QxColor color, QWidget* parent) {
    return new QxWrappedLabel(text, font, color, parent);
}

// A summary's list from the model shows its first entries; a line under them counts the rest.
void addMoreEntries(QxCard* list, qsizetype entries) {
    // The callers show at most kShownListLength entries, so with three more than that the line
    // counts 3, and with exactly that many there is no line.
    if (entries <= kShownListLength) return;
    auto* more = new QxLabel(moreEntriesText(entries - kShownListLength), QxFont::caption, QxColor::textTertiary, list);
    more->setObjectName(QStringLiteral("moreEntries"));
    list->contentLayout()->addWidget(more);
}

}  // namespace

MeetingSummaryView::MeetingSummaryView(std::shared_ptr<Meeting> meeting, ReviewEnvironment environment,
                                       OnDelete onDelete, QWidget* parent)
    : QScrollArea(parent), meeting_(std::move(meeting)), environment_(std::move(environment)),
      onDelete_(std::move(onDelete)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The tick only looks for due times that have passed, so a "Copied" label turns back up to
    // about 50 ms after its time.
    ticker_.setInterval(50);
    connect(&ticker_, &QTimer::timeout, this, &MeetingSummaryView::tick);
    // Must come before the connections below: both slots write to widgets that build() creates.
    build();
    connect(StoreNotifications::shared(), &StoreNotifications::didSave, this, &MeetingSummaryView::onStoreSaved);
    connect(environment_.summaries, &SummarizationService::isSummarizingChanged, this, &MeetingSummaryView::rebuildHeader);
}

// The tag sheet is created with the window rather than this page, so it would outlive the page
// unless it is removed here.
MeetingSummaryView::~MeetingSummaryView() {
    if (sheet_) sheet_->deleteLater();
}

// Runs once, from the constructor. The header, the badge and the content area stay for the life of
// the page, and later rebuilds change only what is inside them. The closing stretch keeps a short
// page at the top of the viewport.
void MeetingSummaryView::build() {
    page_ = new QWidget(this);
    // The page's colour follows the appearance (a live switch to dark included).
    fillWithThemeBackground(page_);
    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);

    header_ = new QWidget(page_);
    auto* header = new QVBoxLayout(header_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(12);
    auto* titleRow = new QHBoxLayout();
    title_ = new QxWrappedLabel(QString(), QxFont::title, QxColor::textPrimary, header_);
    titleRow->addWidget(title_, 1, Qt::AlignTop);
    generate_ = new SymbolButton(QStringLiteral("arrow.trianglehead.clockwise"), QxColor::textSecondary, QString(), header_);
    removeConnection_ = new SymbolButton(QStringLiteral("calendar.badge.minus"), QxColor::textSecondary,
                                         QStringLiteral("Remove Meeting Connection"), header_);
    delete_ = new SymbolButton(QStringLiteral("trash"), QxColor::textSecondary, QStringLiteral("Delete meeting"), header_);
    for (QWidget* button : {static_cast<QWidget*>(generate_), static_cast<QWidget*>(removeConnection_),
                            static_cast<QWidget*>(delete_)}) {
        titleRow->addWidget(button, 0, Qt::AlignTop);
    }
    header->addLayout(titleRow);
    facts_ = new QWidget(header_);
    // The facts go on to a second line rather than widen a narrow page.
    new WrappingRowLayout(8, facts_);
    header->addWidget(facts_);
    attendees_ = wrapped(QString(), QxFont::body, QxColor::textSecondary, header_);
    header->addWidget(attendees_);
    column_->addWidget(header_);

    badge_ = new QxBadge(QString(), QxBadge::Variant::error, page_);
    badge_->hide();
    column_->addWidget(badge_, 0, Qt::AlignLeft);

    content_ = new QWidget(page_);
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(16);
    column_->addWidget(content_);
    column_->addStretch();
    // Besides taking ownership of the page, QScrollArea installs itself as the page's event filter
    // here; eventFilter() relies on that to hear of layout changes.
    setWidget(page_);

    connect(generate_, &QAbstractButton::clicked, this, &MeetingSummaryView::generateSummary);
    connect(removeConnection_, &QAbstractButton::clicked, this, [this] {
        showAlert(QStringLiteral("Remove Meeting Connection?"),
                  QStringLiteral("This will disconnect the calendar event from this conversation. The transcript and "
                                 "summary will remain."),
                  QStringLiteral("Remove"), [this] { removeConnection(); });
    });
    // The title is read at the click, not when the button is made, so the question names the
    // meeting as it is called at that moment.
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        showAlert(QStringLiteral("Delete Meeting?"),
                  QStringLiteral("Delete \"") + shownLine(meeting_->title()) +
                      QStringLiteral("\" and its transcripts? This cannot be undone."),
                  QStringLiteral("Delete"), [this] { deleteMeeting(); });
    });

    // The baseline for onStoreSaved(): it has to describe the same summary that rebuildContent()
    // is about to draw, or the first save would be taken for a change.
    shownSummary_ = summaryShown();
    rebuildHeader();
    rebuildContent();
}

// The meeting's own names, followed by the current user if a name is known and not yet listed. The
// comparison ignores case and the user's surrounding blanks: with "Ann" listed, a user name of "
// ann " adds nothing. The result is a copy, so the meeting's stored names do not change.
QStringList MeetingSummaryView::attendeeList() const {
    QStringList names = meeting_->attendeeNames();
    if (environment_.currentUserName) {
        if (const auto user = environment_.currentUserName()) {
            const QString trimmed = trimmedSpacesAndTabsOf(*user);
            const bool listed = std::any_of(names.begin(), names.end(), [&](const QString& name) {
                return name.compare(trimmed, Qt::CaseInsensitive) == 0;
            });
            if (!trimmed.isEmpty() && !listed) names << trimmed;
        }
    }
    return names;
}

// Redraws everything above the badge from the meeting and the summarizing state. It runs at build,
// after each save, when summarizing starts or ends, and after the calendar connection is removed.
// It uses environment_.summaries without a test, so the environment must supply that service.
void MeetingSummaryView::rebuildHeader() {
    const bool hasSummary = meeting_->summary() != nullptr;
    title_->setText(shownLine(meeting_->title()));
    const bool busy = environment_.summaries->isSummarizing();
    // One busy flag of the service serves all meetings here: while it is set, the button is
    // disabled on this page whichever meeting is being summarized.
    generate_->setBusy(busy);
    generate_->setEnabled(!busy);
    generate_->setToolTip(hasSummary ? QStringLiteral("Regenerate summary with current speaker names")
                                     : QStringLiteral("Generate summary"));
    removeConnection_->setVisible(meeting_->calendarEventID().has_value());

    QLayout* facts = facts_->layout();
    clearLayout(facts);
    // The old label was just deleted with the facts; null also is what statusText() reads as no
    // status, for a meeting that is neither recording nor processing.
    status_ = nullptr;
    facts->addWidget(new QxMetadataPill(QStringLiteral("calendar"),
                                        formatDate(meeting_->startTime(), DateParts::dateAndTime, environment_.dates), facts_));
    if (const auto minutes = meetingDurationMinutes(*meeting_)) {
        facts->addWidget(new QxMetadataPill(QStringLiteral("clock"), QStringLiteral("%1 min").arg(*minutes), facts_));
    }
    facts->addWidget(new QxMetadataPill(QStringLiteral("tag"), displayName(meeting_->meetingType()), facts_));
    const QStringList attendees = attendeeList();
    if (!attendees.isEmpty()) {
        const QString people = countText(attendees.size(), QStringLiteral("attendee"), QStringLiteral("attendees"));
        facts->addWidget(new QxMetadataPill(QStringLiteral("person.2"), people, facts_));
    }
    const MeetingProcessingStatus status = meeting_->processingStatus();
    if (status == MeetingProcessingStatus::processing || status == MeetingProcessingStatus::recording) {
        const bool processing = status == MeetingProcessingStatus::processing;
        const QxColor color = processing ? QxColor::warning : QxColor::recording;
        // The symbol and its label move to the next line together.
        auto* label = new QWidget(facts_);
        auto* line = new QHBoxLayout(label);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new QxSymbol(processing ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("record.circle"),
                                     color, 12, label));
        status_ = new QxLabel(processing ? QStringLiteral("Identifying speakers & summarizing\u2026") : QStringLiteral("Recording"),
                              QxFont::caption, color, label);
        line->addWidget(status_);
        facts->addWidget(label);
    }
    // Widgets added to a page on screen stay hidden until shown.
    for (QWidget* fact : facts_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) fact->show();
    attendees_->setVisible(!attendees.isEmpty());
    attendees_->setText(QStringLiteral("Attendees: ") + attendees.join(QStringLiteral(", ")));
}

// Finds the pills in the order they were added: date, minutes if known, type, then attendees if
// there are any. The recording or processing label is not a pill and is left out; statusText()
// gives that one.
QStringList MeetingSummaryView::factTexts() const {
    QStringList texts;
    for (auto* pill : facts_->findChildren<QxMetadataPill*>()) texts << pill->text();
    return texts;
}

// Asks isHidden() and not isVisible(): the former is about this label's own setting, so the text
// is also returned while the page itself is not on screen.
QString MeetingSummaryView::attendeesLine() const { return attendees_->isHidden() ? QString() : attendees_->text(); }

QString MeetingSummaryView::statusText() const { return status_ ? status_->text() : QString(); }

// A fingerprint of the summary for onStoreSaved(), empty only when there is none. With the id in
// front, a new summary counts as a change even if its text equals the old one.
QString MeetingSummaryView::summaryShown() const {
    const auto summary = meeting_->summary();
    if (!summary) return {};
    // The copy documents hold every part of the summary the cards show.
    return summary->id().toString() + summaryMarkdown(*meeting_, environment_.dates);
}

// Remakes everything below the badge from the meeting and selectedTab_. A transcript list made
// here starts without its rows being requested; whoever causes the rebuild calls loadTranscripts()
// when the list should fill, as setSelectedTab(), onStoreSaved() and showEvent() do.
void MeetingSummaryView::rebuildContent() {
    auto* content = static_cast<QVBoxLayout*>(content_->layout());
    clearLayout(content);
    // These all pointed to widgets just deleted. The branches below set only those that exist in
    // the new layout, and the null ones tell the other methods to skip that part.
    tabs_ = nullptr;
    placeholder_ = nullptr;
    transcripts_ = nullptr;
    summaryCopyButtons_ = nullptr;
    summaryCopied_ = nullptr;
    transcriptCopy_ = nullptr;
    if (meeting_->summary()) {
        tabs_ = new QxUnderlineTabs({{QStringLiteral("Summary"), 0}, {QStringLiteral("Transcript"), 1}}, selectedTab_, content_);
        connect(tabs_, &QxUnderlineTabs::selectionChanged, this, [this](const QVariant& value) { setSelectedTab(value.toInt()); });
        content->addWidget(tabs_, 0, Qt::AlignLeft);
        // Only the chosen tab's content is built, so with the summary in front there is no
        // transcript list at all and transcripts_ stays null.
        if (selectedTab_ == 0) {
            content->addWidget(summaryCards());
        } else {
            content->addWidget(transcriptCard());
        }
    } else {
        auto* card = new QxCard(24, content_);
        placeholder_ = new SummaryPlaceholder(meeting_, environment_.summaries, card);
        card->contentLayout()->addWidget(placeholder_);
        content->addWidget(card);
        content->addWidget(transcriptCard());
    }
}

// Builds the Summary tab: the text card always, then cards for decisions, action items and
// follow-up topics, each only if it has entries. The meeting must have a summary, as it is used
// here without a test; rebuildContent() checks that before calling.
QWidget* MeetingSummaryView::summaryCards() {
    auto* cards = new QWidget(content_);
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    const auto summary = meeting_->summary();

    auto* card = new QxCard(24, cards);
    auto* headerRow = new QHBoxLayout();
    headerRow->addWidget(new QxSectionHeader(QStringLiteral("Summary"), card));
    headerRow->addStretch();
    summaryCopyButtons_ = new QWidget(card);
    auto* buttons = new QHBoxLayout(summaryCopyButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* copyHTML = new PlainTextButton(QStringLiteral("Copy"), QxFont::caption, QxColor::textSecondary, summaryCopyButtons_);
    copyHTML->setSymbol(QStringLiteral("doc.richtext"));
    copyHTML->setToolTip(QStringLiteral("Copy formatted (for email)"));
    copyHTML->setObjectName(QStringLiteral("copySummaryHTML"));
    auto* copyMarkdown = new PlainTextButton(QStringLiteral("MD"), QxFont::caption, QxColor::textSecondary, summaryCopyButtons_);
    copyMarkdown->setSymbol(QStringLiteral("text.document"));
    copyMarkdown->setToolTip(QStringLiteral("Copy markdown"));
    copyMarkdown->setObjectName(QStringLiteral("copySummaryMarkdown"));
    buttons->addWidget(copyHTML);
    buttons->addWidget(copyMarkdown);
    connect(copyHTML, &QAbstractButton::clicked, this, &MeetingSummaryView::copySummaryHTML);
    connect(copyMarkdown, &QAbstractButton::clicked, this, &MeetingSummaryView::copySummaryMarkdown);
    summaryCopied_ = new PlainTextButton(QStringLiteral("Copied"), QxFont::caption, QxColor::confirmed, card);
    // The confirmation is a disabled button used as a label, which gives it the same look as the
    // two buttons it replaces.
    summaryCopied_->setEnabled(false);
    static_cast<PlainTextButton*>(summaryCopied_)->setSymbol(QStringLiteral("checkmark"));
    headerRow->addWidget(summaryCopyButtons_);
    headerRow->addWidget(summaryCopied_);
    // Taken from the flag rather than a fixed start state, so a rebuild while the confirmation is
    // showing keeps it.
    summaryCopyButtons_->setVisible(!showCopiedSummary_);
    summaryCopied_->setVisible(showCopiedSummary_);
    card->contentLayout()->addLayout(headerRow);
    card->contentLayout()->addWidget(wrapped(summary->summaryText(), QxFont::body, QxColor::textPrimary, card));
    column->addWidget(card);

    auto listCard = [&](const QString& title, const QStringList& entries, const QString& symbol, QxColor color) {
        if (entries.isEmpty()) return;
        auto* list = new QxCard(24, cards);
        list->contentLayout()->addWidget(new QxSectionHeader(title, list));
        // first() requires a count no larger than the list, hence the minimum: a list of 2 entries
        // with a larger limit asks for 2.
        for (const QString& entry : entries.first(std::min(entries.size(), kShownListLength))) {
            list->contentLayout()->addWidget(symbolRow(symbol, color, wrapped(entry, QxFont::body, QxColor::textPrimary, list), list));
        }
        addMoreEntries(list, entries.size());
        column->addWidget(list);
    };
    listCard(QStringLiteral("Key Decisions"), summary->keyDecisions(), QStringLiteral("checkmark.circle.fill"), QxColor::success);
    if (const auto items = summary->actionItems(); !items.empty()) {
        auto* list = new QxCard(24, cards);
        list->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Action Items"), list));
        // The span looks at the items without copying them. As in listCard, the count may not
        // exceed the size; the type is spelled out because the size and the limit have different
        // integer types.
        for (const auto& item : std::span(items).first(std::min<std::size_t>(items.size(), kShownListLength))) {
            auto* body = new QWidget(list);
            auto* lines = new QVBoxLayout(body);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            lines->addWidget(wrapped(item->text(), QxFont::body, QxColor::textPrimary, body));
            auto* facts = new QHBoxLayout();
            facts->setSpacing(8);
            if (const auto assignee = item->assignedTo()) {
                facts->addWidget(wrapped(assignee->name(), QxFont::caption, QxColor::accent, body));
            }
            if (const auto due = item->dueDate()) {
                facts->addWidget(new QxLabel(QStringLiteral("Due: ") + formatDate(*due, DateParts::dateOnly, environment_.dates),
                                             QxFont::caption, QxColor::warning, body));
            }
            facts->addStretch();
            lines->addLayout(facts);
            list->contentLayout()->addWidget(symbolRow(
                item->isCompleted() ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                item->isCompleted() ? QxColor::success : QxColor::textSecondary, body, list));
        }
        addMoreEntries(list, static_cast<qsizetype>(items.size()));
        column->addWidget(list);
    }
    listCard(QStringLiteral("Follow-Up Topics"), summary->followUpTopics(), QStringLiteral("arrow.turn.down.right"),
             QxColor::textTertiary);
    return cards;
}

// Used both as the Transcript tab and under the placeholder. The copy button starts without text,
// since startCopiedFeedback() gives it label, symbol and colour. Errors from the list go to the
// page's badge, and a request to tag opens the speaker sheet.
QWidget* MeetingSummaryView::transcriptCard() {
    auto* card = new QxCard(24, content_);
    auto* headerRow = new QHBoxLayout();
    headerRow->addWidget(new QxSectionHeader(QStringLiteral("Transcript"), card));
    headerRow->addStretch();
    transcriptCopy_ = new PlainTextButton(QString(), QxFont::caption, QxColor::textSecondary, card);
    transcriptCopy_->setObjectName(QStringLiteral("copyTranscript"));
    connect(transcriptCopy_, &QAbstractButton::clicked, this, &MeetingSummaryView::copyTranscript);
    headerRow->addWidget(transcriptCopy_);
    card->contentLayout()->addLayout(headerRow);
    transcripts_ = new TranscriptList(meeting_, environment_, card);
    connect(transcripts_, &TranscriptList::tagRequested, this, &MeetingSummaryView::beginTagging);
    connect(transcripts_, &TranscriptList::errorMessage, this, &MeetingSummaryView::setErrorMessage);
    card->contentLayout()->addWidget(transcripts_);
    startCopiedFeedback(false);  // draws the label for the current flag
    return card;
}

// Choosing the tab already in front does nothing, so its content and scroll state are not rebuilt.
void MeetingSummaryView::setSelectedTab(int tab) {
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    rebuildContent();
    // Has to follow the rebuild, which replaces transcripts_ with the new, still unfilled list.
    if (tab == 1 && transcripts_) transcripts_->loadTranscripts();
}

// The one place that changes the badge, shared by the transcript list, the tag sheet and
// removeConnection(). No value clears the last error and hides the badge.
void MeetingSummaryView::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    badge_->setVisible(errorMessage_.has_value());
    badge_->setText(errorMessage_.value_or(QString()));
}

// QScrollArea limits its own hint to a size derived from the font, which can be narrower than the
// page. The width is therefore taken from the page, with room for the scroll bar even when it is
// not showing: a page of 600, a bar of 16 and no frame give 616. The height stays QScrollArea's.
QSize MeetingSummaryView::sizeHint() const {
    QSize size = QScrollArea::sizeHint();
    size.setWidth(page_->sizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return size;
}

// The same sum from the page's minimum width, so a layout or splitter that respects it does not
// squeeze the page until its content is cut off at the side.
QSize MeetingSummaryView::minimumSizeHint() const {
    QSize size = QScrollArea::minimumSizeHint();
    size.setWidth(page_->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return size;
}

// Without this, the parent layout would go on using the hints from before the content changed,
// because a scroll area does not pass on its page's layout requests by itself.
bool MeetingSummaryView::eventFilter(QObject* watched, QEvent* event) {
    // The page's content changed what it needs: so does the area around it.
    if (watched == page_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

// Transcripts are loaded on first showing, not in the constructor, and only when there is no
// summary, as the transcript is then directly visible. With a summary the load waits for the
// Transcript tab.
void MeetingSummaryView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!meeting_->summary() && transcripts_ && !transcripts_->hasLoadedTranscripts()) transcripts_->loadTranscripts();
}

void MeetingSummaryView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    if (transcripts_) transcripts_->cancelRefresh();
}

// Called for every save in the store, not only those of this meeting, so it does as little as it
// can: the header is always redrawn, but the content is rebuilt only when the summary came, went
// or changed. A deleted meeting is left alone, as there is nothing more to draw from it.
void MeetingSummaryView::onStoreSaved() {
    if (meeting_->isDeleted()) return;
    rebuildHeader();
    const QString summary = summaryShown();
    const bool hasSummary = !summary.isEmpty();
    // A summary that appears or disappears switches between the tabbed layout and the placeholder
    // layout. The page goes back to the first tab, so a new summary is seen at once, and the
    // return skips the refresh steps, which are meant for content that stayed.
    if (hasSummary != !shownSummary_.isEmpty()) {
        shownSummary_ = summary;
        selectedTab_ = 0;
        rebuildContent();
        // Losing the summary puts a fresh transcript list on a page that may already be visible;
        // no show event would come to fill it.
        if (!hasSummary && transcripts_) transcripts_->loadTranscripts();
        return;
    }
    if (summary != shownSummary_) {
        // A regenerated or edited summary: the cards show what is stored now.
        shownSummary_ = summary;
        // With the transcript in front, a rebuild would only discard its list. Nothing is lost by
        // waiting, since changing tabs rebuilds the cards from the stored summary.
        if (selectedTab_ == 0) rebuildContent();
    }
    if (placeholder_) placeholder_->refresh();
    if (transcripts_) transcripts_->refreshRows();
    scheduleTranscriptRefresh();
}

void MeetingSummaryView::scheduleTranscriptRefresh() {
    // Nothing to refresh while the summary cards are in front; the list is loaded when its tab is
    // chosen.
    if (meeting_->summary() && selectedTab_ != 1) return;
    if (transcripts_) transcripts_->scheduleRefresh();
}

// The lambda captures nothing and takes the service and the meeting as parameters, because
// parameters are copied into the coroutine's frame while captures would die with the temporary
// lambda at its first suspension. A QCoro task starts at once and runs on after the returned
// object is dropped, and the frame's shared pointer holds the meeting even if this page closes
// meanwhile.
void MeetingSummaryView::generateSummary() {
    [](SummarizationService* summaries, std::shared_ptr<Meeting> meeting) -> QCoro::Task<void> {
        auto request = summaries->summarize(std::move(meeting));
        co_await std::move(request);
    }(environment_.summaries, meeting_);
}

// Tells the owner first, with no message, so that it can let go of the meeting, then ends a
// running recording of it, and only then deletes. The owner hears a second time only if the
// deletion fails, so the first call does not mean success.
void MeetingSummaryView::deleteMeeting() {
    // The list may close this page at the first call; keep what the deletion needs.
    const OnDelete onDelete = onDelete_;
    const auto meeting = meeting_;
    const ReviewEnvironment environment = environment_;
    // From this call on the page may be gone: the lines below may use the local copies only, never
    // a member.
    if (onDelete) onDelete(std::nullopt);
    if (environment.endIfRecording) environment.endIfRecording(meeting->id());
    const auto deleted = environment.consolidation->deleteMeetingCascade(meeting, environment.context);
    if (!deleted && onDelete) onDelete(QStringLiteral("Failed to delete meeting: ") + deleted.error().description());
}

// Drops the calendar event's id together with the attendees and the title, which becomes
// "Conversation"; transcript and summary are not touched.
void MeetingSummaryView::removeConnection() {
    meeting_->setCalendarEventID(std::nullopt);
    meeting_->setAttendeeNames({});
    meeting_->setTitle(QStringLiteral("Conversation"));
    const auto saved = environment_.context->save();
    if (saved) {
        setErrorMessage(std::nullopt);
    } else {
        setErrorMessage(QStringLiteral("Failed to remove calendar connection: ") + saved.error().description());
    }
    // Needed on the failure path as well: the header shows the meeting object, which has already
    // been changed above.
    rebuildHeader();
}

void MeetingSummaryView::copySummaryHTML() {
    if (!meeting_->summary()) return;
    auto* data = new QMimeData();
    // Two forms of one summary on the clipboard: programs that take formatted text paste the HTML,
    // plain editors the Markdown. The clipboard takes ownership of the data object.
    data->setHtml(summaryHTML(*meeting_, environment_.dates));
    data->setText(summaryMarkdown(*meeting_, environment_.dates));
    QGuiApplication::clipboard()->setMimeData(data);
    // The due time comes from the same clock that tick() reads; mixing in another time source
    // would make the label expire at the wrong moment.
    copiedSummaryResets_.push_back(Clock::shared()->now().addMSecs(qint64(kCopiedSeconds * 1000)));
    showCopiedSummary_ = true;
    startCopiedFeedback(true);
}

void MeetingSummaryView::copySummaryMarkdown() {
    QGuiApplication::clipboard()->setText(summaryMarkdown(*meeting_, environment_.dates));
    // Shares the list and the flag with the HTML copy, because one confirmation replaces both
    // buttons.
    copiedSummaryResets_.push_back(Clock::shared()->now().addMSecs(qint64(kCopiedSeconds * 1000)));
    showCopiedSummary_ = true;
    startCopiedFeedback(true);
}

void MeetingSummaryView::copyTranscript() {
    const QString document = environment_.transcriptDocument ? environment_.transcriptDocument(*meeting_) : QString();
    QGuiApplication::clipboard()->setText(document);
    // A list and flag apart from the summary's, so that copying one does not mark the other as
    // copied.
    copiedResets_.push_back(Clock::shared()->now().addMSecs(qint64(kCopiedSeconds * 1000)));
    showCopied_ = true;
    startCopiedFeedback(false);
}

// Draws the state the flags hold and does not change them, so it serves after a copy, after an
// expiry and for a newly built card alike. The argument picks the summary's buttons or the
// transcript's; a part not on the page is skipped, but the timer is brought up to date in every
// case.
void MeetingSummaryView::startCopiedFeedback(bool summary) {
    if (summary) {
        if (summaryCopyButtons_) summaryCopyButtons_->setVisible(!showCopiedSummary_);
        if (summaryCopied_) summaryCopied_->setVisible(showCopiedSummary_);
    } else if (transcriptCopy_) {
        transcriptCopy_->setLabel(showCopied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
        transcriptCopy_->setSymbol(showCopied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        transcriptCopy_->setColorToken(showCopied_ ? QxColor::confirmed : QxColor::textSecondary);
    }
    updateTimer();
}

void MeetingSummaryView::tick() {
    const QDateTime now = Clock::shared()->now();
    // Removes the due times that have been reached, one equal to now included, and lowers the flag
    // only if this pass removed something.
    auto expire = [&now](std::vector<QDateTime>& resets, bool& flag) {
        const auto before = resets.size();
        std::erase_if(resets, [&](const QDateTime& due) { return due <= now; });
        if (resets.size() != before) flag = false;
    };
    expire(copiedResets_, showCopied_);
    expire(copiedSummaryResets_, showCopiedSummary_);
    // Both parts are redrawn after both lists were pruned; the timer check inside then stops the
    // ticker once no due time is left.
    startCopiedFeedback(true);
    startCopiedFeedback(false);
    if (transcripts_) transcripts_->tick();
}

// Keeps the ticker running exactly while some due time is waiting. The isActive() test matters:
// calling start() on a running QTimer would begin its interval anew.
void MeetingSummaryView::updateTimer() {
    const bool pending = !copiedResets_.empty() || !copiedSummaryResets_.empty();
    if (pending && !ticker_.isActive()) ticker_.start();
    if (!pending && ticker_.isActive()) ticker_.stop();
}

// One sheet at a time: an open one is closed before the next is made. The sheet starts with the
// assigned speaker's name, or with the transcript's label when no speaker is assigned.
void MeetingSummaryView::beginTagging(const std::shared_ptr<Transcript>& transcript) {
    if (sheet_) closeSheet();
    const auto speaker = transcript->speaker();
    sheet_ = new SpeakerTagSheet(transcript, meeting_, environment_, speaker ? speaker->name() : transcript->speakerLabel(),
                                 window());
    connect(sheet_, &SpeakerTagSheet::errorMessage, this, &MeetingSummaryView::setErrorMessage);
    connect(sheet_, &SpeakerTagSheet::tagged, this, &MeetingSummaryView::closeSheet);
    connect(sheet_, &SpeakerTagSheet::cancelled, this, &MeetingSummaryView::closeSheet);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->show();
}

void MeetingSummaryView::closeSheet() {
    if (!sheet_) return;
    SpeakerTagSheet* sheet = sheet_;
    // Cleared before hiding, so a further call caused by the hiding finds no sheet and returns.
    // The object is deleted later because this usually runs inside one of the sheet's own signals.
    sheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

// Asks before a destructive action without blocking: open() returns at once, and the action
// arrives as a function to be run on the click. With this page as parent and as context of the
// connection, closing the page removes the box and the pending action too.
void MeetingSummaryView::showAlert(const QString& title, const QString& text, const QString& action,
                                   std::function<void()> run) {
    if (alert_) alert_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
    // The text can contain a meeting's title; without this, Qt would guess the format and could
    // render a title that looks like markup instead of showing it as typed.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(action, QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [confirm, run = std::move(run)](QAbstractButton* clicked) {
        // Only the action's own button runs it; Cancel, or Escape through its reject role, just
        // closes the box.
        if (clicked == confirm) run();
    });
    alert_ = box;
    box->open();
}

}  // namespace quorix
