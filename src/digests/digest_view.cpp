/*
 * Shows one day's or week's digest with controls to move the range and to generate it. A change of
 * range, a show or a store save leads to reloadMeetings, which starts a coroutine that takes a
 * snapshot, fetches the meetings, looks up the cached digest and then calls render. Rendering
 * rebuilds what is shown from the page's fields and the service's state, so those must be set
 * before it runs. Each reload gets its own number and cancel flag, and a result whose number is no
 * longer the latest is dropped.
 */
#include "digests/digest_view.h"

#include "core/clock.h"
#include "core/count_text.h"
#include "model/digest.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/store_notifications.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_divider.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_metadata_pill.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_segmented_control.h"
#include "shell/qx_spinner.h"
#include "shell/qx_symbol.h"
#include "shell/shell_banner.h"
#include "shell/shown_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorix {
namespace {

// The widest the header and the content may grow; both go through centredColumn, so their edges
// line up in a wide window.
constexpr int kColumnWidth = 720;
constexpr int kStateMinimumHeight = 240;

// `inner` in a column at most 720 wide, centred in the available width.
QWidget* centredColumn(QWidget* inner, int padding, QWidget* parent) {
    auto* outer = new QWidget(parent);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(padding, padding, padding, padding);
    row->addStretch(1);
    inner->setParent(outer);
    inner->setMaximumWidth(kColumnWidth);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The large stretch factor gives the column nearly all the width until it reaches its maximum;
    // the rest then goes to the two side stretches. With 1,000 pixels between the margins, the
    // column takes 720 and each side about 140.
    row->addWidget(inner, 100);
    row->addStretch(1);
    return outer;
}

QToolButton* navigatorButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(16, 16));
    button->setAccessibleName(name);
    // The icon is a pixmap drawn in one fixed colour, so it has to be drawn again whenever the
    // theme changes. The symbol is captured by value because the lambda outlives this call.
    const auto paint = [button, symbol] {
        button->setIcon(QIcon(QxIcons::pixmap(symbol, QxTheme::shared()->color(QxColor::textPrimary), 16,
                                              button->devicePixelRatioF())));
    };
    paint();
    // Naming the button as the context ends the connection when the button is destroyed; the
    // shared theme would otherwise call into a deleted button.
    QObject::connect(QxTheme::shared(), &QxTheme::appearanceChanged, button, paint);
    return button;
}

QxLabel* paragraph(const QString& text, QxColor color, QWidget* parent) {
    auto* label = new QxLabel(text, QxFont::body, color, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A section header over a bulleted list, or over the empty text when the list is empty.
QWidget* listSection(const QString& title, const QStringList& items, const QString& emptyText, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QxSectionHeader(title, section));
    if (items.isEmpty()) {
        column->addWidget(paragraph(emptyText, QxColor::textTertiary, section));
        return section;
    }
    // first() needs a count no larger than the list, hence the minimum. The entries past the limit
    // are only counted: with three more than kShownListLength, the line below the list is given 3.
    for (const QString& item : items.first(std::min(items.size(), kShownListLength))) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        // Top alignment keeps the bullet beside the first line when the item's text wraps.
        row->addWidget(new QxLabel(QStringLiteral("\u2022"), QxFont::body, QxColor::textTertiary, section), 0,
                       Qt::AlignTop);
        row->addWidget(paragraph(item, QxColor::textPrimary, section), 1);
        column->addLayout(row);
    }
    if (items.size() > kShownListLength) {
        column->addWidget(new QxLabel(moreEntriesText(items.size() - kShownListLength), QxFont::caption,
                                      QxColor::textTertiary, section));
    }
    return section;
}

// A centred state of the content area: optional busy indicator or symbol over a line of text.
QWidget* centredState(QWidget* top, QxLabel* text, int spacing, QWidget* parent) {
    auto* state = new QWidget(parent);
    state->setMinimumHeight(kStateMinimumHeight);
    auto* column = new QVBoxLayout(state);
    column->setSpacing(spacing);
    column->addStretch(1);
    if (top != nullptr) {
        // Callers create both widgets without a parent, so taking them in here is what gives them
        // an owner.
        top->setParent(state);
        column->addWidget(top, 0, Qt::AlignHCenter);
    }
    text->setParent(state);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(1);
    return state;
}

ShellBanner::Look errorBannerLook() {
    ShellBanner::Look look;
    look.symbol = QStringLiteral("exclamationmark.triangle.fill");
    look.symbolColor = QxColor::error;
    look.background = QxColor::error;
    look.backgroundOpacity = 0.12;
    look.messageMaxLines = 2;
    look.messageColor = QxColor::textPrimary;
    look.dismissible = true;
    return look;
}

}  // namespace

// Builds the page and connects it, but loads nothing: showEvent starts the load. The first render
// comes last because it writes to the buttons, the label, the scroll area and the banner, which
// must all exist by then.
DigestView::DigestView(std::shared_ptr<ModelContext> context, DigestService* service, DigestCalendar calendar,
                       QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      service_(service),
      calendar_(std::move(calendar)),
      anchorDate_(Clock::shared()->now()) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(16);
    generate_ = new QxButton(QStringLiteral("Generate"), QxButton::Style::primary, header);
    headerColumn->addWidget(new QxPageHeader(QStringLiteral("Digests"),
                                             QStringLiteral("Summarized meetings for one day or week."), generate_,
                                             header));
    auto* rangeRow = new QHBoxLayout();
    rangeRow->setSpacing(16);
    auto* picker = new QxSegmentedControl(header);
    picker->setAccessibleName(QStringLiteral("Range"));
    picker->setMaximumWidth(240);
    day_ = picker->addSegment(QStringLiteral("Day"));
    week_ = picker->addSegment(QStringLiteral("Week"));
    rangeRow->addWidget(picker, 0, Qt::AlignVCenter);
    auto* navigator = new QHBoxLayout();
    navigator->setSpacing(8);
    previous_ = navigatorButton(QStringLiteral("chevron.left"), QStringLiteral("Previous"), header);
    next_ = navigatorButton(QStringLiteral("chevron.right"), QStringLiteral("Next"), header);
    rangeLabel_ = new QxLabel(QString(), QxFont::label, QxColor::textPrimary, header);
    // The minimum width keeps the arrow buttons from shifting as the user moves between short
    // labels of different lengths.
    rangeLabel_->setMinimumWidth(200);
    rangeLabel_->setAlignment(Qt::AlignCenter);
    navigator->addWidget(previous_);
    navigator->addWidget(rangeLabel_);
    navigator->addWidget(next_);
    rangeRow->addLayout(navigator);
    rangeRow->addStretch(1);
    headerColumn->addLayout(rangeRow);
    page->addWidget(centredColumn(header, QxPageHeader::pageInset, this));
    page->addWidget(new QxDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // A scroll bar that is always there keeps the centred column from moving sideways when the
    // content grows past the visible height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    page->addWidget(scroll_, 1);

    errorBanner_ = new ShellBanner(errorBannerLook(), QString(), this);
    page->addWidget(errorBanner_);

    saveRefreshTimer_.setSingleShot(true);
    connect(&saveRefreshTimer_, &QTimer::timeout, this, &DigestView::tick);
    // The segment is recognised by its button and not by its position, so the order of the
    // segments can change without touching this.
    connect(picker, &QxSegmentedControl::segmentChosen, this, [this, picker](int index) {
        setKind(picker->segment(index) == week_ ? DigestKind::week : DigestKind::day);
    });
    connect(previous_, &QToolButton::clicked, this, [this] { shiftAnchor(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { shiftAnchor(1); });
    connect(generate_, &QxButton::clicked, this, &DigestView::generate);
    // The message is cleared in the service, which is where renderBanner reads it; if the banner
    // were only hidden, the next render would show it again.
    connect(errorBanner_, &ShellBanner::dismissed, this, [this] { service_->setErrorMessage(std::nullopt); });
    connect(service_, &DigestService::isGeneratingChanged, this, &DigestView::render);
    connect(service_, &DigestService::errorMessageChanged, this, &DigestView::render);
    connect(StoreNotifications::shared(), &StoreNotifications::didSave, this, &DigestView::scheduleSaveRefresh);
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    render();
}

// A snapshot may still be running, so it is told to stop. runReload and runGenerate each hold a
// QPointer and notice by themselves that the page is gone.
DigestView::~DigestView() {
    cancelTasks();
}

QAbstractButton* DigestView::dayButton() const {
    return day_;
}

QAbstractButton* DigestView::weekButton() const {
    return week_;
}

QString DigestView::rangeLabel() const {
    return calendar_.rangeLabel(kind_, selectedRange());
}

// The clock is read at each call, so once midnight or a new week has passed, the next render
// enables the Next button again.
bool DigestView::isAtCurrentPeriod() const {
    return calendar_.isCurrentPeriod(kind_, anchorDate_, Clock::shared()->now());
}

// The anchor stays where it is, so switching from a day to the week shows the week that holds that
// day.
void DigestView::setKind(DigestKind kind) {
    if (kind == kind_) {
        return;
    }
    kind_ = kind;
    reloadMeetings(true);
}

void DigestView::shiftAnchor(int by) {
    const QDateTime moved = calendar_.shifted(kind_, anchorDate_, by);
    // The calendar returns the anchor unchanged when it has no date to give, and then there is
    // nothing to reload. No upper limit is checked here; renderHeader keeps the user from going
    // past the current period by disabling Next.
    if (moved == anchorDate_) {
        return;
    }
    anchorDate_ = moved;
    reloadMeetings(true);
}

// The order of the checks decides what is seen when several hold. Generating hides everything
// else, and loading comes before the empty state so that a range is not called empty before its
// meetings are known. A cached digest shows only while the range has eligible meetings.
DigestView::Content DigestView::content() const {
    if (service_->isGenerating()) return Content::generating;
    if (isLoadingMeetings_) return Content::loading;
    if (eligibleMeetings_.empty()) return Content::emptyRange;
    if (currentDigest_ != nullptr) return Content::digest;
    return Content::notYetGenerated;
}

void DigestView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, such as restoring a minimised window, and
    // reloads only if a save was noted in the meantime. A show made by the application always
    // reloads, because hideEvent cancelled whatever was running.
    if (!event->spontaneous() || reloadWhenShown_) {
        reloadWhenShown_ = false;
        reloadMeetings(true);
    }
}

void DigestView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising the window is spontaneous too, so it leaves a running load and a pending refresh
    // alone.
    if (!event->spontaneous()) {
        cancelTasks();
    }
}

void DigestView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QxTheme::shared()->color(QxColor::background));
}

// The flag asks the running snapshot to stop, and the raised number makes runReload drop a result
// that arrives anyway. isLoadingMeetings_ may stay true afterwards; the reload at the next show
// settles it.
void DigestView::cancelTasks() {
    if (reloadCancel_) {
        reloadCancel_->store(true);
    }
    ++reloadGeneration_;
    saveRefreshDue_.reset();
    saveRefreshTimer_.stop();
}

void DigestView::reloadMeetings(bool showLoading) {
    const DateRange range = selectedRange();
    if (reloadCancel_) {
        reloadCancel_->store(true);
    }
    // Every reload gets a new flag, since setting the old one back to false would revive the
    // snapshot just cancelled.
    reloadCancel_ = std::make_shared<std::atomic_bool>(false);
    const int generation = ++reloadGeneration_;
    // Without showLoading the current content stays up while the new data is read, so a refresh
    // after a save does not flash the loading state. A loading state already on screen stays until
    // the newest reload ends.
    if (showLoading) {
        isLoadingMeetings_ = true;
    }
    render();
    runReload(generation, range, reloadCancel_);
}

// The range and the flag are taken by value because the coroutine goes on after reloadMeetings has
// returned; references to its locals would dangle.
QCoro::Task<> DigestView::runReload(int generation, DateRange range, CancellationFlag cancel) {
    QPointer<DigestView> self(this);
    DigestService* service = service_;
    auto snapshotting = service->rangeSnapshot(range.start, range.end, cancel);
    const RangeSnapshotOutcome outcome = co_await snapshotting;
    // The page may have been destroyed during the wait, so `self` is tested before any member is
    // read. If load 4 is waiting when the user presses Next, load 5 starts and the result of 4
    // ends here, leaving the fields to 5. Cancellation is tested before the error below so that it
    // never appears as a failure.
    if (self == nullptr || generation != reloadGeneration_ || outcome.cancelled) {
        co_return;
    }
    if (!outcome.value) {
        failLoading(outcome.value.error());
        co_return;
    }
    std::vector<std::shared_ptr<Meeting>> meetings;
    // With no eligible meeting the fetch is skipped and the list stays empty.
    if (!outcome.value->eligibleIDs.isEmpty()) {
        auto fetched = context_->fetch(FetchDescriptor<Meeting>(Meeting::Fields::id.in(outcome.value->eligibleIDs),
                                                                {Meeting::Fields::startTime.ascending()}));
        if (!fetched) {
            failLoading(fetched.error().description());
            co_return;
        }
        meetings = std::move(*fetched);
    }
    // The fields change together, after the last step that can fail and with no wait in between,
    // so render never sees the meetings of one range beside the digest of another.
    hasMeetingsInRange_ = outcome.value->hasMeetings;
    eligibleMeetings_ = std::move(meetings);
    currentDigest_ = DigestService::cachedDigest(range.start, range.end, *context_);
    isStale_ = currentDigest_ != nullptr && DigestService::isStale(*currentDigest_, eligibleMeetings_);
    isLoadingMeetings_ = false;
    render();
    // Listeners hear of a finished load whether it succeeded or failed, but not of one that was
    // cancelled or overtaken.
    emit reloaded();
}

void DigestView::failLoading(const QString& reason) {
    // The fields are reset before the message is set because errorMessageChanged is connected to
    // render, which must not find the page still loading. With no meetings left, the content falls
    // to the empty state and the Generate button is disabled.
    hasMeetingsInRange_ = false;
    eligibleMeetings_.clear();
    isLoadingMeetings_ = false;
    service_->setErrorMessage(QStringLiteral("Couldn't load meetings: ") + reason);
    render();
    emit reloaded();
}

void DigestView::scheduleSaveRefresh() {
    // A page nobody sees does not read the store: it reloads once when it is shown again.
    if (!isVisible()) {
        reloadWhenShown_ = true;
        return;
    }
    // Each save moves the due time and restarts the timer, so a burst of saves leads to one
    // reload, saveRefreshDelayMs after the last of them.
    saveRefreshDue_ = Clock::shared()->now().addMSecs(saveRefreshDelayMs);
    saveRefreshTimer_.start(saveRefreshDelayMs);
}

// Acts only when the application clock has reached the due time, whatever the timer did. With no
// due time, as after cancelTasks, it does nothing.
void DigestView::tick() {
    if (!saveRefreshDue_) {
        return;
    }
    const qint64 remaining = Clock::shared()->now().msecsTo(*saveRefreshDue_);
    if (remaining > 0) {
        // Waits for what is left, so 30 ms remaining starts a 30 ms timer. The cap keeps one wait
        // from exceeding the normal delay if the clock was set back, and keeps the value within an
        // int.
        saveRefreshTimer_.start(static_cast<int>(std::min<qint64>(remaining, saveRefreshDelayMs)));
        return;
    }
    saveRefreshDue_.reset();
    if (!isVisible()) {
        reloadWhenShown_ = true;
        return;
    }
    reloadMeetings(false);
}

void DigestView::generate() {
    runGenerate();
}

// The range is fixed before the wait, so moving to another one meanwhile does not change what is
// generated. The reload afterwards uses the range selected by then. Without a digest nothing is
// reloaded; progress and errors reach the page through the service's signals.
QCoro::Task<> DigestView::runGenerate() {
    QPointer<DigestView> self(this);
    const DateRange range = selectedRange();
    auto generating = service_->generate(kind_, range.start, range.end, context_);
    const std::shared_ptr<Digest> digest = co_await generating;
    if (self != nullptr && digest != nullptr) {
        reloadMeetings(true);
    }
}

void DigestView::render() {
    renderHeader();
    renderContent();
    renderBanner();
}

void DigestView::renderHeader() {
    // isStale_ has a meaning only when there is a digest, so the missing digest is tested first.
    generate_->setText(currentDigest_ == nullptr ? QStringLiteral("Generate")
                       : isStale_                ? QStringLiteral("Refresh")
                                                 : QStringLiteral("Regenerate"));
    generate_->setEnabled(!isLoadingMeetings_ && !eligibleMeetings_.empty() && !service_->isGenerating());
    generate_->setToolTip(eligibleMeetings_.empty() ? QStringLiteral("No summarized meetings in this range")
                                                    : QStringLiteral("Generate this digest"));
    // The three captions differ in length, so the layout is told to ask for the button's size
    // again.
    generate_->updateGeometry();
    day_->setChecked(kind_ == DigestKind::day);
    week_->setChecked(kind_ == DigestKind::week);
    next_->setEnabled(!isAtCurrentPeriod());
    rangeLabel_->setText(rangeLabel());
}

// Builds a new body for the current state and swaps it in. The bodies are made without a parent;
// centredColumn and then the scroll area take them over.
void DigestView::renderContent() {
    QWidget* body = nullptr;
    switch (content()) {
    case Content::generating:
        body = centredState(new QxSpinner(24), new QxLabel(QStringLiteral("Generating digest\u2026"), QxFont::body,
                                                            QxColor::textSecondary),
                            16, nullptr);
        break;
    case Content::loading:
        body = centredState(new QxSpinner(24),
                            new QxLabel(QStringLiteral("Loading meetings\u2026"), QxFont::body, QxColor::textSecondary),
                            8, nullptr);
        break;
    case Content::emptyRange:
        body = centredState(new QxSymbol(QStringLiteral("newspaper"), QxColor::borderStrong, 40),
                            new QxLabel(calendar_.emptyTitle(kind_, hasMeetingsInRange_, anchorDate_), QxFont::heading,
                                        QxColor::textSecondary),
                            12, nullptr);
        break;
    case Content::notYetGenerated: {
        const auto count = eligibleMeetings_.size();
        body = centredState(nullptr,
                            new QxLabel(countText(count, QStringLiteral("meeting"), QStringLiteral("meetings")) +
                                            QStringLiteral(" to digest in this range"),
                                        QxFont::body, QxColor::textSecondary),
                            0, nullptr);
        break;
    }
    case Content::digest:
        body = digestContent();
        break;
    }
    // The old widget is taken out first because setWidget would delete it at once. deleteLater
    // below waits for the event loop, so a render started from inside the old content does not
    // destroy it while its code is running.
    QWidget* previous = scroll_->takeWidget();
    content_ = centredColumn(body, 24, nullptr);
    scroll_->setWidget(content_);
    // The page paints the background under the scroll area (setWidget turns filling on).
    content_->setAutoFillBackground(false);
    if (previous != nullptr) {
        previous->hide();
        previous->deleteLater();
    }
}

// Needs currentDigest_ to be set; renderContent calls it only for Content::digest, which content()
// returns only then.
QWidget* DigestView::digestContent() {
    const Digest& digest = *currentDigest_;
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* pills = new QHBoxLayout();
    pills->setSpacing(12);
    pills->addWidget(new QxMetadataPill(QStringLiteral("calendar"), rangeLabel(), body));
    const QString meetings = countText(digest.meetingCount(), QStringLiteral("meeting"), QStringLiteral("meetings"));
    pills->addWidget(new QxMetadataPill(QStringLiteral("text.bubble"), meetings, body));
    // The relative time is worked out when the page is rendered, so "5 minutes ago" stays as it is
    // until the next render.
    pills->addWidget(new QxMetadataPill(QStringLiteral("clock"),
                                        calendar_.generatedText(digest.generatedAt(), Clock::shared()->now()), body));
    if (isStale_) {
        pills->addWidget(new QxBadge(QStringLiteral("Stale"), QxBadge::Variant::warning, body));
    }
    pills->addStretch(1);
    column->addLayout(pills);
    // An empty summary, like an empty people text below, leaves no gap or header, while the three
    // lists keep their headers and say that they are empty.
    if (!digest.summaryText().isEmpty()) {
        column->addWidget(paragraph(digest.summaryText(), QxColor::textPrimary, body));
    }
    column->addWidget(listSection(QStringLiteral("Themes"), digest.themes(), QStringLiteral("No recurring themes."), body));
    column->addWidget(
        listSection(QStringLiteral("Decisions"), digest.decisions(), QStringLiteral("No decisions recorded."), body));
    column->addWidget(listSection(QStringLiteral("Open action items"), digest.openActionItems(),
                                  QStringLiteral("No open action items."), body));
    if (!digest.peopleSummary().isEmpty()) {
        auto* people = new QVBoxLayout();
        people->setSpacing(8);
        people->addWidget(new QxSectionHeader(QStringLiteral("People"), body));
        people->addWidget(paragraph(digest.peopleSummary(), QxColor::textPrimary, body));
        column->addLayout(people);
    }
    column->addStretch(1);
    return body;
}

// The message lives in the service, not in the page, so moving to another range does not remove it
// by itself.
void DigestView::renderBanner() {
    const std::optional<QString> message = service_->errorMessage();
    errorBanner_->setMessage(message.value_or(QString()));
    errorBanner_->setVisible(message.has_value());
}

}  // namespace quorix
