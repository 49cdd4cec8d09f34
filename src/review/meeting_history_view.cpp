/*
 * Shows the stored meetings as a filterable list beside the chosen meeting's detail, and starts
 * consolidation, merging and deletion from there. A live query supplies the meetings newest first;
 * when it changes, reloadList() brings the rows into line and drops a selection that has left the
 * store. Rows hold a meeting's id and painted texts, and handlers look the meeting itself up in
 * the query's results. selected_ decides what the right side shows, and showDetail() must follow a
 * change to it. Actions that alter the store refresh the query afterwards so that the list catches
 * up.
 */
#include "review/meeting_history_view.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "intelligence/summarization_service.h"
#include "meetings/meeting_consolidation_service.h"
#include "model/meeting.h"
#include "model/meeting_processing_status.h"
#include "model/meeting_summary.h"
#include "model/meeting_type.h"
#include "review/meeting_summary_view.h"
#include "review/merge_picker_view.h"
#include "shell/qx_badge.h"
#include "shell/qx_divider.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_icons.h"
#include "shell/qx_symbol.h"
#include "shell/qx_text_field.h"
#include "shell/qx_theme.h"
#include "shell/shown_text.h"

#include <QFrame>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace quorix {

namespace {

// Data kept on each list item: the meeting's id, then the two painted texts. A missing date also
// marks a row whose texts have not been worked out yet.
constexpr int kIdRole = Qt::UserRole;
constexpr int kDateRole = Qt::UserRole + 1;
constexpr int kSecondLineRole = Qt::UserRole + 2;
// The row's padding on either side and the space between its title and its date.
constexpr int kRowSidePadding = 12;
constexpr int kTitleDateGap = 8;
// The list pane's ideal and widest width, and how many of the newest rows its width is fitted to.
constexpr int kListIdealWidth = 300;
constexpr int kListMaximumWidth = 400;
constexpr int kRowsFitted = 100;

// Paints a meeting row: the title and the start on the first line, the summary or status below.
// The two texts are worked out when a row is first painted, so only rows on screen cost anything.
class MeetingRowDelegate : public QStyledItemDelegate {
public:
    using Describe = std::function<std::pair<QString, QString>(const QUuid& meetingID)>;
    // The callback returns the date text first and the second line after it; paint() stores them
    // in that order.
    MeetingRowDelegate(Describe describe, QObject* parent) : QStyledItemDelegate(parent), describe_(std::move(describe)) {}

    // The height must match the layout in paint(): 8 above, the title, 8 between, the caption, 8
    // below. Font heights of 18 and 14 give 56. The index is ignored, so rows come out equally
    // high, which the list's uniform item sizes rely on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int title = QFontMetrics(QxTheme::font(QxFont::subheading)).height();
        const int caption = QFontMetrics(QxTheme::font(QxFont::caption)).height();
        return {option.rect.width(), 8 + title + 8 + caption + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        QxTheme* theme = QxTheme::shared();
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, qxWithOpacity(theme->color(QxColor::accent), 0.15));
        }
        // A row 300 wide leaves 276 for text. With a date 100 wide, the title gets 276 - 100 - 8 =
        // 168 and is elided beyond that.
        const QRect area = option.rect.adjusted(kRowSidePadding, 8, -kRowSidePadding, -8);
        const QFont titleFont = QxTheme::font(QxFont::subheading);
        const QFont captionFont = QxTheme::font(QxFont::caption);
        const int titleHeight = QFontMetrics(titleFont).height();
        // The index hands out its model as const, but the worked-out texts are stored in that
        // model, so the const is cast away for the setData() calls below.
        auto* model = const_cast<QAbstractItemModel*>(index.model());
        // Storing the texts makes the date valid, so the repaint that setData() brings on does not
        // come back in here. That also holds for an id no longer found: its empty strings are
        // stored as valid values and not looked up again.
        if (!index.data(kDateRole).isValid()) {
            const auto [date, line] = describe_(index.data(kIdRole).toUuid());
            model->setData(index, date, kDateRole);
            model->setData(index, line, kSecondLineRole);
        }
        const QString date = index.data(kDateRole).toString();
        painter->setFont(captionFont);
        const int dateWidth = QFontMetrics(captionFont).horizontalAdvance(date);
        painter->setPen(theme->color(QxColor::textTertiary));
        painter->drawText(QRect(area.right() - dateWidth, area.top(), dateWidth, titleHeight), Qt::AlignRight | Qt::AlignVCenter, date);
        painter->setFont(titleFont);
        painter->setPen(theme->color(QxColor::textPrimary));
        const QRect titleRect(area.left(), area.top(), area.width() - dateWidth - kTitleDateGap, titleHeight);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        painter->setFont(captionFont);
        painter->setPen(theme->color(QxColor::textSecondary));
        const QRect second(area.left(), area.top() + titleHeight + 8, area.width(), QFontMetrics(captionFont).height());
        const QString line = index.data(kSecondLineRole).toString();
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(captionFont).elidedText(line, Qt::ElideRight, second.width()));
        painter->setPen(theme->color(QxColor::divider));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

private:
    Describe describe_;
};

}  // namespace

// The switches over the scope have no default, so a compiler can warn when a new scope is not
// handled. The return after the switch serves only a value outside the enumeration.
QString MeetingHistoryView::label(ConsolidateScope scope) {
    switch (scope) {
    case ConsolidateScope::today: return QStringLiteral("Today");
    case ConsolidateScope::last24h: return QStringLiteral("Last 24 hours");
    case ConsolidateScope::last7days: return QStringLiteral("Last 7 days");
    case ConsolidateScope::last30days: return QStringLiteral("Last 30 days");
    case ConsolidateScope::allTime: return QStringLiteral("All time");
    }
    return {};
}

// Short tags for the log line of runConsolidation(), kept apart from label() so that rewording the
// menu leaves the log unchanged.
QString MeetingHistoryView::logTag(ConsolidateScope scope) {
    switch (scope) {
    case ConsolidateScope::today: return QStringLiteral("today");
    case ConsolidateScope::last24h: return QStringLiteral("24h");
    case ConsolidateScope::last7days: return QStringLiteral("7d");
    case ConsolidateScope::last30days: return QStringLiteral("30d");
    case ConsolidateScope::allTime: return QStringLiteral("all");
    }
    return {};
}

// "Today" starts at local midnight, expressed in UTC: at 09:00 in a zone two hours ahead of UTC it
// is 22:00 UTC of the day before. The next three scopes go back a fixed number of seconds, such as
// 604,800 = 7 × 86,400, and not to the start of a calendar day. The last one uses a date in year
// 1, earlier than any real meeting.
QDateTime MeetingHistoryView::windowStart(ConsolidateScope scope, const QDateTime& now) {
    switch (scope) {
    case ConsolidateScope::today: return QDateTime(now.toLocalTime().date(), QTime(0, 0)).toUTC();
    case ConsolidateScope::last24h: return now.addSecs(-86'400);
    case ConsolidateScope::last7days: return now.addSecs(-604'800);
    case ConsolidateScope::last30days: return now.addSecs(-2'592'000);
    case ConsolidateScope::allTime: return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    }
    return now;
}

// A summary takes precedence over the status, so a meeting that has one shows its text whatever
// its status says. Without a summary, a status that cannot be read counts as recording, and a
// meeting in neither of the two named states shows its type.
QString MeetingHistoryView::secondLine(const Meeting& meeting) {
    if (const auto summary = meeting.summary()) {
        // The row shows the summary's first line, up to one line's length.
        const QString text = summary->summaryText();
        // "Budget agreed\nNext steps" shows "Budget agreed"; without a line feed the whole text
        // goes to shownLine(), which limits its length.
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        return shownLine(end < 0 ? text : text.left(end));
    }
    const auto status = meetingProcessingStatusFromRaw(meeting.processingStatusRaw());
    if (!status || *status == MeetingProcessingStatus::recording) return QStringLiteral("Recording");
    if (*status == MeetingProcessingStatus::processing) return QStringLiteral("Processing");
    return displayName(meeting.meetingType());
}

// Looks for the text as one piece, ignoring case, in the title, then the attendee names, then the
// summary text, and stops at the first hit. Words are not searched for separately, and the
// summary's decisions and topics are not looked at.
bool MeetingHistoryView::matchesSearch(const Meeting& meeting, const QString& searchText) {
    if (meeting.title().contains(searchText, Qt::CaseInsensitive)) return true;
    for (const QString& name : meeting.attendeeNames()) {
        if (name.contains(searchText, Qt::CaseInsensitive)) return true;
    }
    if (const auto summary = meeting.summary()) return summary->summaryText().contains(searchText, Qt::CaseInsensitive);
    return false;
}

// Builds the widgets first and the query last. The handlers connected here use meetings_, which is
// fine because they run on later events, but reloadList() at the end needs both the list and the
// query to exist.
MeetingHistoryView::MeetingHistoryView(ReviewEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    consolidate_ = new QToolButton();
    consolidate_->setText(QStringLiteral("Consolidate"));
    consolidate_->setIcon(QIcon(QxIcons::pixmap(QStringLiteral("arrow.triangle.merge"),
                                                QxTheme::shared()->color(QxColor::textSecondary), 14)));
    consolidate_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    consolidate_->setAutoRaise(true);
    consolidate_->setPopupMode(QToolButton::InstantPopup);
    consolidate_->setToolTip(QStringLiteral("Merge meeting fragments that share a calendar event or are clearly the same "
                                            "conversation. The 24-hour pass also runs automatically at end of day."));
    auto* menu = new QMenu(consolidate_);
    for (ConsolidateScope scope : {ConsolidateScope::today, ConsolidateScope::last24h, ConsolidateScope::last7days,
                                   ConsolidateScope::last30days, ConsolidateScope::allTime}) {
        if (scope == ConsolidateScope::allTime) menu->addSeparator();
        // The scope is captured by value, since the loop variable is gone by the time the user
        // picks an entry.
        menu->addAction(label(scope), this, [this, scope] { runConsolidation(scope); });
    }
    consolidate_->setMenu(menu);
    auto* header = new QxPageHeader(QStringLiteral("Meetings"), QStringLiteral("Search and review meeting summaries."),
                                    consolidate_, this);
    header->setContentsMargins(QxPageHeader::pageMargins());
    column->addWidget(header);

    // Stays hidden until setErrorMessage() is given a text.
    badge_ = new QxBadge(QString(), QxBadge::Variant::error, this);
    badge_->setContentsMargins(16, 0, 16, 8);
    badge_->hide();
    column->addWidget(badge_, 0, Qt::AlignLeft);
    column->addWidget(new QxDivider(this));

    split_ = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split_);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(8, 8, 0, 0);
    leftColumn->setSpacing(0);
    filter_ = new QxTextField(left);
    filter_->setPlaceholderText(QStringLiteral("Filter this list"));
    filter_->setClearButtonEnabled(true);
    leftColumn->addWidget(filter_);
    list_ = new QListWidget(left);
    list_->setItemDelegate(new MeetingRowDelegate(
        [this](const QUuid& id) -> std::pair<QString, QString> {
            // Runs from paint() for a row without stored texts, so this walk through the results
            // happens once for a painted row and not on each repaint.
            for (const auto& meeting : meetings_->results()) {
                if (meeting->id() == id) {
                    return {formatDate(meeting->startTime(), DateParts::dateAndTime, environment_.dates), secondLine(*meeting)};
                }
            }
            return {};
        },
        list_));
    // Lets the view measure one row and use its size for the rest, so a long list is laid out
    // without asking for each row's height.
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    leftColumn->addWidget(list_);
    left->setMinimumWidth(260);
    left->setMaximumWidth(kListMaximumWidth);
    split_->addWidget(left);
    // The empty state shares the splitter with the detail view; showDetail() shows one and hides
    // the other.
    emptyState_ = new QWidget(split_);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setAlignment(Qt::AlignCenter);
    empty->setSpacing(16);
    empty->addWidget(new QxSymbol(QStringLiteral("text.bubble"), QxColor::borderStrong, 40, emptyState_), 0, Qt::AlignHCenter);
    emptyTitle_ = new QxLabel(QString(), QxFont::heading, QxColor::textSecondary, emptyState_);
    empty->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    // With no meeting stored at all, the page says where meetings come from.
    emptyHint_ = new QxLabel(QStringLiteral("Meetings appear here when Quorix detects a call or a conversation, or "
                                            "when you press Start conversation in Settings \u2192 Recording."),
                             QxFont::body, QxColor::textSecondary, emptyState_);
    emptyHint_->setWordWrap(true);
    emptyHint_->setAlignment(Qt::AlignHCenter);
    emptyHint_->setMaximumWidth(360);
    empty->addWidget(emptyHint_, 0, Qt::AlignHCenter);
    split_->addWidget(emptyState_);
    split_->setSizes({kListIdealWidth, 700});
    // When the window grows, the extra width goes to the page beside the list.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    // setSizes() does not emit this: only the user's drag does.
    connect(split_, &QSplitter::splitterMoved, this, [this] { dividerMoved_ = true; });
    column->addWidget(split_, 1);

    connect(filter_, &QLineEdit::textChanged, this, &MeetingHistoryView::setSearchText);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // reloadList() moves rows and sets the current one itself. Without this check those
        // changes would be taken for the user's choice and could clear or switch the selection.
        if (updatingList_) return;
        std::shared_ptr<Meeting> chosen;
        if (item) {
            const QUuid id = item->data(kIdRole).toUuid();
            for (const auto& meeting : meetings_->results()) {
                if (meeting->id() == id) chosen = meeting;
            }
        }
        // No current item leaves chosen null, which clears the selection and brings back the empty
        // state. Choosing the same meeting again does not rebuild the detail.
        if (chosen != selected_) {
            selected_ = chosen;
            showDetail();
        }
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = list_->itemAt(at);
        if (!item) return;
        const QUuid id = item->data(kIdRole).toUuid();
        std::shared_ptr<Meeting> meeting;
        for (const auto& candidate : meetings_->results()) {
            if (candidate->id() == id) meeting = candidate;
        }
        if (!meeting) return;
        // exec() runs its own event loop, so the list may change while the menu is open. The
        // actions hold the meeting itself and not the row, which may be gone by then.
        QMenu rowMenu(this);
        rowMenu.addAction(QIcon(QxIcons::pixmap(QStringLiteral("arrow.triangle.merge"), QxTheme::shared()->color(QxColor::textSecondary), 14)),
                          QStringLiteral("Merge with\u2026"), this, [this, meeting] { beginMerge(meeting); });
        rowMenu.addSeparator();
        rowMenu.addAction(QIcon(QxIcons::pixmap(QStringLiteral("trash"), QxTheme::shared()->color(QxColor::textSecondary), 14)),
                          QStringLiteral("Delete Meeting"), this, [this, meeting] { confirmDeletion(meeting); });
        // The position arrives in the coordinates of the list's viewport, so it is the viewport
        // that maps it to the screen.
        rowMenu.exec(list_->viewport()->mapToGlobal(at));
    });

    FetchDescriptor<Meeting> newestFirst;
    newestFirst.sortBy = {Meeting::Fields::startTime.descending()};
    meetings_ = std::make_unique<LiveQuery<Meeting>>(environment_.context, newestFirst);
    // The signal covers later changes; the first fill is done by the direct call that follows.
    connect(meetings_.get(), &LiveQueryBase::changed, this, &MeetingHistoryView::reloadList);
    reloadList();
    showDetail();
}

// The picker is created with window() and not with this view, so it is disposed of here
// explicitly.
MeetingHistoryView::~MeetingHistoryView() {
    if (picker_) picker_->deleteLater();
}

// Keeps the query's order, newest first. The rows, the width fitting and the merge candidates use
// this list, so the picker offers only meetings that pass the current filter.
std::vector<std::shared_ptr<Meeting>> MeetingHistoryView::filteredMeetings() const {
    if (searchText_.isEmpty()) return meetings_->results();
    std::vector<std::shared_ptr<Meeting>> kept;
    for (const auto& meeting : meetings_->results()) {
        if (matchesSearch(*meeting, searchText_)) kept.push_back(meeting);
    }
    return kept;
}

// Called by the field as well as directly. searchText_ is set before the field because setText()
// emits textChanged and calls this again; that inner call finds the text equal and returns, so the
// list is reloaded once.
void MeetingHistoryView::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    if (filter_->text() != text) filter_->setText(text);
    reloadList();
}

// The reload comes first to mark the row, and it also drops the selection if the meeting is not
// among the query's results; showDetail() then shows the empty state. A meeting that the filter
// merely hides stays selected without a current row.
void MeetingHistoryView::select(const std::shared_ptr<Meeting>& meeting) {
    if (meeting == selected_) return;
    selected_ = meeting;
    reloadList();
    showDetail();
}

void MeetingHistoryView::reloadList() {
    // A meeting that left the store (consolidated, deleted elsewhere) is no longer selected.
    if (selected_) {
        const auto& all = meetings_->results();
        // Checks the unfiltered results, so typing a filter that hides the selected row does not
        // close its detail. Ids are compared, not pointers.
        if (std::none_of(all.begin(), all.end(), [&](const auto& meeting) { return meeting->id() == selected_->id(); })) {
            selected_.reset();
            showDetail();
        }
    }
    // Rows are updated in place, so the list keeps its scroll position and current row.
    updatingList_ = true;
    const auto shown = filteredMeetings();
    QListWidgetItem* current = nullptr;
    // Before each pass, the rows above this one already match the wanted order. For rows A, B, C
    // and wanted C, A: C is taken from the third place and inserted at the top, giving C, A, B; A
    // is then in place, and B is left over at the end for deletion.
    for (int row = 0; row < int(shown.size()); ++row) {
        const auto& meeting = shown[std::size_t(row)];
        QListWidgetItem* item = nullptr;
        for (int at = row; at < list_->count(); ++at) {
            if (list_->item(at)->data(kIdRole).toUuid() == meeting->id()) {
                // takeItem() hands the item over to this code without deleting it; it goes back
                // into the list below.
                item = at == row ? list_->item(at) : list_->takeItem(at);
                break;
            }
        }
        if (!item) {
            item = new QListWidgetItem(shownLine(meeting->title()));
            item->setData(kIdRole, meeting->id());
        }
        // A new item, or one just taken out, belongs to no row, so row() gives -1 and it is
        // inserted here; the list then owns it.
        if (list_->row(item) != row) list_->insertItem(row, item);
        if (const QString title = shownLine(meeting->title()); item->text() != title) item->setText(title);
        // The painted texts were worked out once; work them out again where they may have changed.
        if (item->data(kDateRole).isValid()) {
            // Rows never painted have no date stored and are left for the delegate to fill in.
            item->setData(kDateRole, formatDate(meeting->startTime(), DateParts::dateAndTime, environment_.dates));
            item->setData(kSecondLineRole, secondLine(*meeting));
        }
        if (selected_ && meeting->id() == selected_->id()) current = item;
    }
    while (list_->count() > int(shown.size())) delete list_->takeItem(list_->count() - 1);
    // current is null when nothing is selected or the filter hides the selected meeting. The
    // update flag must still be set here, or clearing the current row would clear selected_ as
    // well.
    if (list_->currentItem() != current) list_->setCurrentItem(current);
    updatingList_ = false;
    refreshEmptyState();
    fitListPane();
    // An open picker follows the list: it gets the meetings now shown, without the target, which
    // cannot be merged with itself.
    if (picker_ && mergeTarget_) {
        std::vector<std::shared_ptr<Meeting>> candidates;
        for (const auto& meeting : shown) {
            if (meeting->id() != mergeTarget_->id()) candidates.push_back(meeting);
        }
        picker_->setMeetings(std::move(candidates));
    }
}

void MeetingHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fitting is skipped while the splitter is hidden, so calls made before the first show had no
    // effect and it is done now.
    fitListPane();
}

void MeetingHistoryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width changes how much room the list may take from the page beside it.
    fitListPane();
}

// Sizes the list pane to its widest row within the room available. Say the widest title is 220,
// the date 110 and the scroll bar 15: 220 + 8 + 110 + 24 + 8 + 15 = 385, inside 300 to 400. If the
// total is 1000 and the page beside it would like 650, the pane gets 350 and the page its 650.
void MeetingHistoryView::fitListPane() {
    // Once the user has dragged the divider, their width is kept and no fitting happens again in
    // this view.
    if (dividerMoved_ || !split_->isVisible()) return;
    const QFontMetrics title(QxTheme::font(QxFont::subheading));
    const QFontMetrics caption(QxTheme::font(QxFont::caption));
    int widestRow = 0;
    const auto shown = filteredMeetings();
    for (std::size_t row = 0; row < std::min(shown.size(), std::size_t(kRowsFitted)); ++row) {
        const Meeting& meeting = *shown[row];
        const QString date = formatDate(meeting.startTime(), DateParts::dateAndTime, environment_.dates);
        // The row shows a title up to one line's length: no more of it is measured.
        widestRow = std::max(widestRow, title.horizontalAdvance(shownLine(meeting.title())) + kTitleDateGap +
                                            caption.horizontalAdvance(date) + 2 * kRowSidePadding);
    }
    // The pane adds its margin and, when the list scrolls, the scroll bar beside the rows.
    QWidget* listPane = list_->parentWidget();
    const int left = listPane->layout()->contentsMargins().left();
    QList<int> sizes = split_->sizes();
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    // The pane widens past its ideal only into the width the page beside it does not want for its
    // content laid out at ease, and never narrows that page below what its content needs.
    int wantedBeside = 0;
    int neededBeside = 0;
    for (int at = 1; at < sizes.size(); ++at) {
        // isVisibleTo() skips panes hidden on purpose: the empty state while a detail is shown, or
        // an old detail that showDetail() has hidden but that is still waiting to be deleted.
        if (!split_->widget(at)->isVisibleTo(split_)) continue;
        wantedBeside += split_->widget(at)->sizeHint().width();
        neededBeside += split_->widget(at)->minimumSizeHint().width();
    }
    int wanted = std::clamp(widestRow + left + list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent), kListIdealWidth,
                            kListMaximumWidth);
    // The pane may keep its ideal 300 even when the page would like more; only the width beyond
    // 300 depends on spare room.
    wanted = std::min(wanted, std::max(kListIdealWidth, total - wantedBeside));
    // The page's minimum goes before the pane's ideal, and the pane's own minimum of 260 goes
    // before both. With a total of 640 and a page that needs 400, 240 would remain, so the pane
    // gets 260.
    wanted = std::max(listPane->minimumWidth(), std::min(wanted, total - neededBeside));
    // Nothing is done when no width would be left for the page or when the pane already has the
    // wanted width.
    if (total <= wanted || sizes.front() == wanted) return;
    // The room goes to (or comes from) the pane beside the list that is shown: the detail or the
    // empty state.
    for (int at = 1; at < sizes.size(); ++at) {
        sizes[at] = split_->widget(at)->isVisibleTo(split_) ? total - wanted : 0;
    }
    sizes.front() = wanted;
    split_->setSizes(sizes);
}

// Asks the unfiltered results, so a filter without hits does not claim that no meetings exist; the
// hint is shown only when the query is empty.
void MeetingHistoryView::refreshEmptyState() {
    const bool noMeetings = meetings_->results().empty();
    emptyTitle_->setText(noMeetings ? QStringLiteral("No meetings yet") : QStringLiteral("Select a meeting"));
    emptyHint_->setVisible(noMeetings);
}

// Makes the right side match selected_. It can be called at any time: a detail already showing the
// selected meeting is kept, with whatever state it has.
void MeetingHistoryView::showDetail() {
    if (detail_ && selected_ && detail_->meeting() == selected_) return;
    if (detail_) {
        // The detail may itself have led here through the callback it is given below, so it must
        // not be deleted while its code is still running. Hiding it first takes it out of the
        // layout until deletion.
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }
    if (!selected_) {
        refreshEmptyState();
        emptyState_->show();
        return;
    }
    emptyState_->hide();
    QPointer<MeetingHistoryView> self(this);
    // The selection is cleared before showDetail(), which would otherwise keep the detail. The
    // message is set last, and a call without one hides an earlier error.
    detail_ = new MeetingSummaryView(selected_, environment_, [self](std::optional<QString> message) {
        if (!self) return;
        self->selected_.reset();
        self->showDetail();
        self->reloadList();
        self->setErrorMessage(std::move(message));
    });
    split_->addWidget(detail_);
    split_->setStretchFactor(2, 1);
    // The new page has width needs of its own, so the list pane is fitted again.
    fitListPane();
}

// No message hides the badge and clears its text; a new one replaces the previous.
void MeetingHistoryView::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    badge_->setVisible(errorMessage_.has_value());
    badge_->setText(errorMessage_.value_or(QString()));
}

void MeetingHistoryView::runConsolidation(ConsolidateScope scope) {
    // The clock is read once, so both ends of the time window are measured from the same moment.
    const QDateTime now = Clock::shared()->now();
    const int absorbed = environment_.consolidation->consolidate(windowStart(scope, now), now, environment_.context);
    qCInfo(AppLog::meeting()).noquote() << QStringLiteral("Manual consolidate (%1): absorbed %2 fragments").arg(logTag(scope)).arg(absorbed);
    meetings_->refresh();
}

// Opens the picker for meetings to be absorbed into the target. The filter in force decides the
// first candidates, and reloadList() renews them while the picker is open.
void MeetingHistoryView::beginMerge(const std::shared_ptr<Meeting>& target) {
    if (picker_) picker_->deleteLater();
    mergeTarget_ = target;
    std::vector<std::shared_ptr<Meeting>> candidates;
    for (const auto& meeting : filteredMeetings()) {
        if (meeting->id() != target->id()) candidates.push_back(meeting);
    }
    QPointer<MeetingHistoryView> self(this);
    // Used both for cancelling and after a merge. It runs from within the picker's own callback,
    // so the picker is deleted later and not at once. The guarded pointer covers a view that has
    // gone in the meantime, and a second call finds no picker and returns.
    auto close = [self] {
        if (!self || !self->picker_) return;
        self->picker_->hide();
        self->picker_->deleteLater();
        self->picker_ = nullptr;
        self->mergeTarget_.reset();
    };
    picker_ = new MergePickerView(
        target, std::move(candidates),
        [self, target, close](std::vector<std::shared_ptr<Meeting>> chosen) {
            if (!self) return;
            // The picker closes after the merge whether or not the merge succeeded.
            self->mergeMeetings(target, chosen);
            close();
        },
        close, environment_.dates, window());
    // Blocks the window behind it without blocking this function, so the outcome arrives through
    // the callbacks above.
    picker_->setWindowModality(Qt::WindowModal);
    picker_->show();
}

// The order matters: recordings end, the meetings are merged, the query is refreshed, the target
// is selected and only then is its summary requested, so that it is made from the merged meeting.
void MeetingHistoryView::mergeMeetings(const std::shared_ptr<Meeting>& target,
                                       const std::vector<std::shared_ptr<Meeting>>& sources) {
    if (sources.empty()) return;
    // Live statements must not land in a meeting the merge deletes.
    if (environment_.endIfRecording) {
        environment_.endIfRecording(target->id());
        for (const auto& source : sources) environment_.endIfRecording(source->id());
    }
    const auto merged = environment_.consolidation->merge(target, sources, environment_.context);
    // After a failed merge the selection stays as it is and no summary is requested.
    if (!merged) return;
    qCInfo(AppLog::meeting()).noquote()
        << QStringLiteral("Merged %1 conversations into %2").arg(sources.size()).arg(AppLog::privateValue(target->title()));
    // Refreshing before select() lets the rows of absorbed meetings go first, and with them a
    // selection that pointed at one of them.
    meetings_->refresh();
    select(target);
    // The service and the meeting are passed as parameters and not captured: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone at the
    // end of this statement. The task is not awaited here, so merging returns without waiting for
    // the summary.
    [](SummarizationService* summaries, std::shared_ptr<Meeting> meeting) -> QCoro::Task<void> {
        auto request = summaries->summarize(std::move(meeting));
        co_await std::move(request);
    }(environment_.summaries, target);
}

void MeetingHistoryView::confirmDeletion(const std::shared_ptr<Meeting>& meeting) {
    // A box still open from an earlier request is discarded, so one question is shown at a time.
    if (alert_) alert_->deleteLater();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete meeting?"),
                                QStringLiteral("Delete ") + shownLine(meeting->title()) +
                                    QStringLiteral(", its summary, and its transcripts? This cannot be undone."),
                                QMessageBox::NoButton, this);
    // The meeting's title is part of the text; as plain text, any markup in it is shown literally
    // and not rendered.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Cancel and closing the box do nothing further. The handler holds the meeting, so it stays
    // valid until the user has answered.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm, meeting](QAbstractButton* clicked) {
        if (clicked == confirm) deleteMeeting(meeting);
    });
    alert_ = box;
    // open() returns at once; the deletion happens later in the handler above.
    box->open();
}

// The selection is cleared first so that the detail no longer shows a meeting about to be deleted,
// and a recording into it is ended before its data goes. After a failure the selection is not
// restored.
void MeetingHistoryView::deleteMeeting(const std::shared_ptr<Meeting>& meeting) {
    if (selected_ == meeting) {
        selected_.reset();
        showDetail();
    }
    if (environment_.endIfRecording) environment_.endIfRecording(meeting->id());
    const auto deleted = environment_.consolidation->deleteMeetingCascade(meeting, environment_.context);
    if (deleted) {
        // A success also clears the message of an earlier failure.
        setErrorMessage(std::nullopt);
    } else {
        const QString description = deleted.error().description();
        setErrorMessage(QStringLiteral("Failed to delete meeting: ") + description);
        qCCritical(AppLog::meeting()).noquote() << QStringLiteral("Meeting delete failed: %1").arg(description);
    }
    // Runs after success and failure alike, so the list shows what the store really holds.
    meetings_->refresh();
}

}  // namespace quorix
