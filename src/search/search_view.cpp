/*
 * Drives the search page from two sources watched through signals: the shared search text and the
 * search service. A text change arms a timer, the timer's handler starts the service's search, and
 * the service's change signals rebuild the rows, choose the page shown in the stack and refresh
 * the error badge. A click on a row fetches its meeting by ID and opens it in a window-modal
 * sheet. The delayed search carries a shared cancellation flag that each text change replaces.
 * Either source may be null; the page then still builds but searches nothing.
 */
#include "search/search_view.h"

#include "core/clock.h"
#include "core/count_text.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "search/search_result_row.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_divider.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_text_field.h"
#include "shell/qx_theme.h"
#include "shell/search_text.h"
#include "shell/shown_text.h"
#include "shell/unavailable_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

// Equals SearchView::debounceSeconds (0.25 s) in the unit QTimer takes. Keep the two in step:
// fireDueSearch measures against the seconds, so a shorter timer would only wake early and be
// armed again.
constexpr int kDebounceMs = 250;
constexpr int kHintSymbolSize = 32;

// A plain widget filled with one colour token that follows the appearance.
class Filled : public QWidget {
public:
    // The colour is looked up at paint time, so a change of appearance needs no more than a
    // repaint.
    Filled(QxColor color, QWidget* parent) : QWidget(parent), color_(color) {
        connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QxTheme::shared()->color(color_)); }

private:
    QxColor color_;
};

// The pixmap has its colour baked in, so unlike Filled it is rendered again on every change of
// appearance. With the label as context object, the connection ends with the label.
QLabel* hintSymbol(QWidget* parent) {
    auto* label = new QLabel(parent);
    const auto paint = [label] {
        label->setPixmap(QxIcons::pixmap(QStringLiteral("text.magnifyingglass"),
                                         QxTheme::shared()->color(QxColor::textTertiary), kHintSymbolSize,
                                         label->devicePixelRatioF()));
    };
    paint();
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, label, paint);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A page whose content sits centred between two flexible spaces.
QWidget* centred(QWidget* parent, const std::function<void(QVBoxLayout*)>& fill) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    // What `fill` adds lands between the two stretches; it reaches the page through
    // column->parentWidget().
    fill(column);
    column->addStretch(1);
    return page;
}

}  // namespace

// Creates the widgets first, then connects the service and the text, then refreshes by hand. The
// refresh methods use the member widgets without checking them, so those must exist by then; the
// first refresh also picks up results the service already holds.
SearchView::SearchView(SearchText* searchText, SearchService* service, SearchViewEnvironment environment,
                       QWidget* parent)
    : QWidget(parent),
      searchText_(searchText),
      service_(service),
      environment_(std::move(environment)),
      debounce_(new QTimer(this)) {
    setMinimumSize(minimumPageWidth, minimumPageHeight);
    setAutoFillBackground(false);
    auto* background = new Filled(QxColor::background, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);
    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The page header, with the filter button as its action.
    auto* filters = new QToolButton(background);
    filters->setObjectName(QStringLiteral("filtersButton"));
    filters->setText(QStringLiteral("Filters"));
    filters->setAutoRaise(true);
    filters->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const auto paintFilterIcon = [filters] {
        const QColor ink = QxTheme::shared()->color(QxColor::textPrimary);
        filters->setIcon(QIcon(QxIcons::pixmap(QStringLiteral("line.3.horizontal.decrease.circle"), ink, 16,
                                               filters->devicePixelRatioF())));
        QPalette palette = filters->palette();
        palette.setColor(QPalette::ButtonText, ink);
        palette.setColor(QPalette::WindowText, ink);
        filters->setPalette(palette);
    };
    paintFilterIcon();
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, filters, paintFilterIcon);
    connect(filters, &QToolButton::clicked, this, &SearchView::toggleFilters);
    auto* header = new QxPageHeader(QStringLiteral("Search Results"),
                                    QStringLiteral("Statements and summaries that match your search."), filters, background);
    header->setContentsMargins(QxPageHeader::pageMargins());
    column->addWidget(header);

    // Filter row.
    filterRow_ = new Filled(QxColor::surface, background);
    auto* row = new QHBoxLayout(filterRow_);
    row->setContentsMargins(QxPageHeader::pageInset, 8, QxPageHeader::pageInset, 8);
    row->addWidget(new QxLabel(QStringLiteral("Person"), QxFont::label, QxColor::textSecondary, filterRow_));
    filterField_ = new QxTextField(filterRow_);
    filterField_->setPlaceholderText(QStringLiteral("Filter by person"));
    filterField_->setFixedWidth(200);
    connect(filterField_, &QLineEdit::returnPressed, this, &SearchView::searchNow);
    row->addWidget(filterField_);
    row->addStretch(1);
    countLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::textTertiary, filterRow_);
    row->addWidget(countLabel_);
    filterRow_->setMaximumHeight(0);
    filterRow_->hide();
    filterAnimation_ = new QPropertyAnimation(filterRow_, "maximumHeight", this);
    filterAnimation_->setDuration(QxTheme::standardMs);
    filterAnimation_->setEasingCurve(QxTheme::easeInOut());
    // Runs after opening as well as after closing, hence the check: the row is hidden only if it
    // was closed.
    connect(filterAnimation_, &QPropertyAnimation::finished, this, [this] {
        if (!showFilters_) filterRow_->hide();
    });
    column->addWidget(filterRow_);

    auto* separator = new Filled(QxColor::divider, background);
    separator->setFixedHeight(1);
    column->addWidget(separator);

    // Error badge.
    errorHost_ = new QWidget(background);
    auto* errorRow = new QHBoxLayout(errorHost_);
    errorRow->setContentsMargins(QxPageHeader::pageInset, 8, QxPageHeader::pageInset, 0);
    errorBadge_ = new QxBadge(QString(), QxBadge::Variant::error, errorHost_);
    errorRow->addWidget(errorBadge_);
    errorRow->addStretch(1);
    errorHost_->hide();
    column->addWidget(errorHost_);

    // Content: exactly one of four states.
    content_ = new QStackedWidget(background);
    searchingPage_ = centred(content_, [](QVBoxLayout* column) {
        QWidget* page = column->parentWidget();
        auto* busy = new QProgressBar(page);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedWidth(120);
        column->addWidget(busy, 0, Qt::AlignHCenter);
        column->addWidget(new QxLabel(QStringLiteral("Searching..."), QxFont::body, QxColor::textSecondary, page),
                          0, Qt::AlignHCenter);
    });
    noResultsPage_ = centred(content_, [this](QVBoxLayout* column) {
        QWidget* page = column->parentWidget();
        noResultsTitle_ = new QxLabel(QString(), QxFont::subheading, QxColor::textPrimary, page);
        noResultsTitle_->setAlignment(Qt::AlignCenter);
        noResultsTitle_->setWordWrap(true);
        column->addWidget(noResultsTitle_);
        column->addWidget(new QxLabel(QStringLiteral("Check the spelling or try a new search."), QxFont::body,
                                      QxColor::textSecondary, page),
                          0, Qt::AlignHCenter);
    });
    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    resultsPage_ = scroll;
    auto* list = new QWidget();
    list->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(list);
    rowsLayout_->setContentsMargins(QxPageHeader::pageInset, 0, QxPageHeader::pageInset, 0);
    rowsLayout_->setSpacing(0);
    truncationLabel_ = new QxLabel(QString(), QxFont::caption, QxColor::textTertiary, list);
    truncationLabel_->setAlignment(Qt::AlignCenter);
    truncationLabel_->setContentsMargins(0, 8, 0, 8);
    // rebuildRows inserts rows above this label by index, so the label and the stretch after it
    // stay the last two items. The stretch keeps a short list at the top.
    rowsLayout_->addWidget(truncationLabel_);
    rowsLayout_->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget() turned it on: the page's background shows
    hintPage_ = centred(content_, [](QVBoxLayout* column) {
        QWidget* page = column->parentWidget();
        column->addWidget(hintSymbol(page));
        column->addWidget(new QxLabel(QStringLiteral("Search conversations from the sidebar."), QxFont::body,
                                      QxColor::textSecondary, page),
                          0, Qt::AlignHCenter);
    });
    for (QWidget* state : {searchingPage_, noResultsPage_, resultsPage_, hintPage_}) content_->addWidget(state);
    column->addWidget(content_, 1);

    debounce_->setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent; firing early would make
    // fireDueSearch wait a second time.
    debounce_->setTimerType(Qt::PreciseTimer);
    connect(debounce_, &QTimer::timeout, this, &SearchView::fireDueSearch);
    if (service_) {
        connect(service_, &SearchService::isSearchingChanged, this, &SearchView::refreshContent);
        connect(service_, &SearchService::resultsChanged, this, &SearchView::rebuildRows);
        connect(service_, &SearchService::isResultsTruncatedChanged, this, &SearchView::rebuildRows);
        connect(service_, &SearchService::errorMessageChanged, this, &SearchView::refreshError);
    }
    if (searchText_) {
        connect(searchText_, &SearchText::textChanged, this, &SearchView::onSearchTextChanged);
    }
    rebuildRows();
    refreshError();
    // The delayed search starts when the page comes on screen, for the text as it stands.
    startDelayedSearch();
}

// The flag is held through a shared_ptr, so a search that was handed it can still read it after
// the page is gone.
SearchView::~SearchView() {
    // Leaving the page cancels its delayed search (a search started by Return runs on).
    if (delayed_) delayed_->store(true);
}

QString SearchView::speakerFilter() const {
    return filterField_->text();
}

void SearchView::setSpeakerFilter(const QString& text) {
    filterField_->setText(text);
}

std::optional<QString> SearchView::filterForSearch() const {
    const QString filter = speakerFilter();
    return filter.isEmpty() ? std::nullopt : std::optional(filter);
}

// The delay restarts first, which for an empty text also clears the service. The page is then
// chosen again, because the choice depends on whether there is text and the no-results title
// quotes it.
void SearchView::onSearchTextChanged() {
    startDelayedSearch();
    refreshContent();
}

// Cancels the earlier delayed search, waiting or running, and arms a new one. A fresh flag is made
// because a running search may still hold the old one, and resetting that would undo its
// cancellation. Three letters typed 100 ms apart start one search, 250 ms after the third.
void SearchView::startDelayedSearch() {
    if (delayed_) delayed_->store(true);
    delayed_ = std::make_shared<std::atomic_bool>(false);
    debounce_->stop();
    pendingSince_.reset();
    if (!service_ || !searchText_) return;
    // Nothing to wait for: pendingSince_ stays empty, so a later fireDueSearch returns at once.
    if (searchText_->text().isEmpty()) {
        service_->clear();
        return;
    }
    pendingSince_ = Clock::shared()->monotonicMs();
    debounce_->start(kDebounceMs);
}

// The timer is only a wake-up; the shared clock decides whether the text has rested long enough.
void SearchView::fireDueSearch() {
    if (!pendingSince_ || !service_ || !searchText_) return;
    const double waited = secondsSince(*pendingSince_, *Clock::shared());
    if (waited < debounceSeconds) {
        // Too early, so wait for the rest: after 0.1 s the remainder is 0.15 s and the timer gets
        // 150 ms. Rounding up avoids waking a fraction of a millisecond too soon, and the clamp
        // bounds the wait whatever the clock returns.
        const double remaining = std::clamp(debounceSeconds - waited, 0.0, debounceSeconds);
        debounce_->start(static_cast<int>(std::ceil(remaining * 1000)));
        return;
    }
    // Cleared before the search starts, so a second call for the same text change does nothing.
    pendingSince_.reset();
    if (delayed_->load()) return;
    // The task is not kept: it ends when the service has handled its outcome.
    QCoro::Task<> task = service_->search(searchText_->text(), filterForSearch(), delayed_);
}

// Drops the page's own error first, as it would hide a message from the service (see shownError).
// No flag is passed, so later typing does not cancel this search through delayed_.
void SearchView::searchNow() {
    errorMessage_.reset();
    refreshError();
    if (!service_ || !searchText_) return;
    QCoro::Task<> task = service_->search(searchText_->text(), filterForSearch());
}

void SearchView::toggleFilters() {
    showFilters_ = !showFilters_;
    applyFilterRowVisibility(true);
}

// Animates the row's maximum height between 0 and its size hint. The row has to be visible before
// it can grow, and when closing it stays visible until the finished handler hides it.
void SearchView::applyFilterRowVisibility(bool animated) {
    filterAnimation_->stop();
    const int fullHeight = filterRow_->sizeHint().height();
    if (showFilters_) filterRow_->show();
    if (!animated) {
        filterRow_->setMaximumHeight(showFilters_ ? fullHeight : 0);
        filterRow_->setVisible(showFilters_);
        return;
    }
    // Starting from the current height lets a click in mid-animation turn round without a jump: a
    // row closing at 20 pixels opens again from 20. The cap skips heights above what the row
    // needs, where nothing would seem to move.
    filterAnimation_->setStartValue(filterRow_->maximumHeight() > fullHeight ? fullHeight : filterRow_->maximumHeight());
    filterAnimation_->setEndValue(showFilters_ ? fullHeight : 0);
    filterAnimation_->start();
}

// Fetches the meeting afresh, because the listed results can be older than the store. An index out
// of range or a result without a meeting ID is ignored.
void SearchView::openResult(int index) {
    if (!service_ || index < 0 || static_cast<size_t>(index) >= service_->results().size()) return;
    const SearchResult& result = service_->results()[static_cast<size_t>(index)];
    if (!result.meetingID) return;
    errorMessage_.reset();
    const QUuid meetingID = *result.meetingID;
    if (!environment_.modelContext) {
        refreshError();
        return;
    }
    FetchDescriptor<Meeting> descriptor(Meeting::Fields::id == meetingID);
    descriptor.fetchLimit = 1;
    auto found = environment_.modelContext->fetch(descriptor);
    // A failed fetch and an empty one get separate messages. A found meeting leaves errorMessage_
    // empty, so the refresh below takes down the page's earlier error.
    if (!found) {
        errorMessage_ = QStringLiteral("Couldn't open the meeting: ") + found.error().description();
    } else if (found->empty()) {
        errorMessage_ = QStringLiteral("That meeting no longer exists — it may have been deleted or merged. Re-run the search.");
    }
    refreshError();
    if (found && !found->empty()) presentMeeting(found->front());
}

// Closes an open sheet first, so that sheet_ and presentedMeeting_ describe a single sheet.
void SearchView::presentMeeting(std::shared_ptr<Meeting> meeting) {
    closeMeetingSheet();
    presentedMeeting_ = meeting;
    auto* sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("meetingSheet"));
    sheet->setWindowTitle(shownLine(meeting->title()));
    sheet->setMinimumSize(640, 520);
    sheet->resize(720, 620);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new Filled(QxColor::surface, sheet);
    auto* header = new QHBoxLayout(bar);
    header->setContentsMargins(16, 12, 16, 12);
    auto* title = new QxLabel(shownLine(meeting->title()), QxFont::label, QxColor::textSecondary, bar);
    // With the Ignored policy a long title takes the width that is left instead of pushing the
    // sheet wider.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    auto* done = new QxButton(QStringLiteral("Done"), QxButton::Style::secondary, bar);
    done->setObjectName(QStringLiteral("doneButton"));
    header->addWidget(done);
    column->addWidget(bar);
    column->addWidget(new QxDivider(sheet));
    // The detail page may call back after this page is gone, so the callback checks a guarded
    // pointer. It closes the sheet for either outcome; a message of none also clears the page's
    // error.
    QPointer<SearchView> self(this);
    QWidget* detail = nullptr;
    if (environment_.meetingDetail) {
        detail = environment_.meetingDetail(meeting, [self](std::optional<QString> message) {
            if (!self) return;
            self->closeMeetingSheet();
            self->errorMessage_ = std::move(message);
            self->refreshError();
        });
    }
    if (!detail) detail = new UnavailablePage(meeting->title(), QStringLiteral("text.bubble"));
    detail->setParent(sheet);
    column->addWidget(detail, 1);
    // Done answers Escape too: the dialog's reject.
    connect(done, &QAbstractButton::clicked, sheet, &QDialog::reject);
    // If closeMeetingSheet has already let go of this sheet, or a newer one is open, the members
    // no longer belong to it and must stay as they are. deleteLater is used because the sheet is
    // still emitting the signal.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ != sheet) return;
        presentedMeeting_.reset();
        sheet_ = nullptr;
        sheet->deleteLater();
    });
    // Set before open() so that the finished handler recognises the sheet. Unlike exec(), open()
    // returns at once.
    sheet_ = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// Clears sheet_ before hiding, so the finished handler would ignore this sheet. Deletion is
// deferred because the call may come from the detail page inside it. With no sheet open, only the
// meeting is dropped.
void SearchView::closeMeetingSheet() {
    presentedMeeting_.reset();
    if (!sheet_) return;
    QDialog* sheet = sheet_;
    sheet_ = nullptr;
    sheet->hide();
    sheet->deleteLater();
}

// The page's own message hides the service's until errorMessage_ is cleared.
std::optional<QString> SearchView::shownError() const {
    if (errorMessage_) return errorMessage_;
    if (service_ && service_->errorMessage()) return service_->errorMessage();
    return std::nullopt;
}

// Hides the whole host rather than the badge alone, whose row would otherwise leave its 8 pixel
// top margin as a gap.
void SearchView::refreshError() {
    const auto message = shownError();
    errorBadge_->setText(message.value_or(QString()));
    errorHost_->setVisible(message.has_value());
}

QString SearchView::noResultsText() const {
    return QStringLiteral("No results for \u201C%1\u201D").arg(searchText_ ? searchText_->text() : QString());
}

QString SearchView::resultCountText() const {
    return countText(service_ ? service_->results().size() : 0, QStringLiteral("result"), QStringLiteral("results"));
}

std::optional<QString> SearchView::truncationText() const {
    if (!service_ || !service_->isResultsTruncated()) return std::nullopt;
    return QStringLiteral("Showing first %1 results").arg(service_->results().size());
}

QList<QWidget*> SearchView::resultRows() const {
    return rows_;
}

// Old widgets leave the layout at once, so that insert positions start at 0 again, but are deleted
// later, since a rebuild could come while one of them is handling an event.
void SearchView::rebuildRows() {
    for (QWidget* listed : std::as_const(listed_)) {
        rowsLayout_->removeWidget(listed);
        listed->deleteLater();
    }
    listed_.clear();
    rows_.clear();
    if (service_) {
        const auto& results = service_->results();
        for (size_t i = 0; i < results.size(); ++i) {
            std::function<void()> onOpen;
            if (results[i].meetingID) {
                // The index refers to the results these rows are built from; openResult checks its
                // range again. A result without a meeting gets an empty function.
                onOpen = [this, index = static_cast<int>(i)] { openResult(index); };
            }
            auto* row = new SearchResultRow(results[i], std::move(onOpen), rowsLayout_->parentWidget());
            // Rows take even positions and dividers odd ones: three results give rows at 0, 2 and
            // 4 and dividers at 1 and 3, which moves the truncation label to 5.
            rowsLayout_->insertWidget(static_cast<int>(i) * 2, row);
            rows_.append(row);
            listed_.append(row);
            if (i + 1 < results.size()) {
                auto* divider = new Filled(QxColor::divider, rowsLayout_->parentWidget());
                divider->setFixedHeight(1);
                rowsLayout_->insertWidget(static_cast<int>(i) * 2 + 1, divider);
                listed_.append(divider);
            }
        }
    }
    const auto truncation = truncationText();
    truncationLabel_->setText(truncation.value_or(QString()));
    truncationLabel_->setVisible(truncation.has_value());
    countLabel_->setText(resultCountText());
    refreshContent();
}

// The order of the tests matters. A running search wins even over results already held, results
// show even when the text is empty, and the hint is left for neither text nor results.
void SearchView::refreshContent() {
    const bool hasText = searchText_ && !searchText_->text().isEmpty();
    const bool hasResults = service_ && !service_->results().empty();
    if (service_ && service_->isSearching()) {
        contentState_ = ContentState::searching;
        content_->setCurrentWidget(searchingPage_);
    } else if (!hasResults && hasText) {
        contentState_ = ContentState::noResults;
        noResultsTitle_->setText(noResultsText());
        content_->setCurrentWidget(noResultsPage_);
    } else if (hasResults) {
        contentState_ = ContentState::results;
        content_->setCurrentWidget(resultsPage_);
    } else {
        contentState_ = ContentState::hint;
        content_->setCurrentWidget(hintPage_);
    }
}

}  // namespace quorix
