/*
 * Shows the Today page, the stored-data card or the delete-recent-audio card, depending on the
 * mode given to the constructor. PrivacyDashboardSources merges the services' signals and the
 * values the app writes into one changed signal, and refresh answers it by reading the current
 * state again and rewriting the texts. Meeting rows take a separate path: a live query over
 * today's window triggers rebuildMeetings. build creates just the widgets its mode needs, and the
 * pointers left null tell refresh and rebuildMeetings what to skip. Deletion goes from
 * requestDeletion through an alert to confirmDeletion, while a meeting's detail opens in a sheet
 * that closeSheet takes down.
 */
#include "oversight/privacy_dashboard_view.h"

#include "core/clock.h"
#include "core/count_text.h"
#include "model/live_query.h"
#include "model/meeting.h"
#include "shell/qx_badge.h"
#include "shell/qx_button.h"
#include "shell/qx_card.h"
#include "shell/qx_combo_box.h"
#include "shell/qx_icons.h"
#include "shell/qx_label.h"
#include "shell/qx_page_background.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_sheet.h"
#include "shell/qx_status_dot.h"
#include "shell/shown_text.h"
#include "shell/unavailable_page.h"
#include "supervision/hours_accumulator.h"
#include "oversight/metrics_service.h"
#include "oversight/pipeline_health_service.h"
#include "oversight/privacy_service.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorix {

namespace {

constexpr int kCardPadding = 24;

// One entry of the period picker: the text shown and the number of minutes stored as the item's
// data.
struct DeletionChoice {
    const char* label;
    int minutes;
};
// The view's initial minutesToDelete_ of 5 has to stay among these values, because the picker
// finds its first selection by looking the number up.
constexpr DeletionChoice kDeletionChoices[] = {
    {"1 minute", 1}, {"5 minutes", 5}, {"15 minutes", 15}, {"30 minutes", 30}, {"1 hour", 60}};

// These labels are also keys: dataRowValue compares against the same text, so a label renamed here
// alone falls through to plain "Kept". Their order fixes which entry of dataValues_ belongs to
// which row.
const char* const kDataRows[] = {"Audio files", "Transcripts", "Summaries", "Voice profiles", "Hours today"};

QxCard* card() {
    auto* made = new QxCard(kCardPadding);
    made->contentLayout()->setSpacing(12);
    made->contentLayout()->setAlignment(Qt::AlignTop);
    return made;
}

}  // namespace

// Sources

PrivacyDashboardSources::PrivacyDashboardSources(PrivacyService* privacy, PipelineHealthService* pipeline,
                                                 std::function<std::shared_ptr<ModelContext>()> modelContext,
                                                 QObject* parent)
    : QObject(parent), privacy_(privacy), pipeline_(pipeline), modelContext_(std::move(modelContext)) {
    // The services' signals are forwarded as changed without saying what changed, so a listener
    // needs one connection and rereads what it shows. Both service pointers are used here at once
    // and must not be null; this object does not own them.
    connect(privacy_, &PrivacyService::isPausedChanged, this, &PrivacyDashboardSources::changed);
    connect(privacy_, &PrivacyService::errorMessageChanged, this, &PrivacyDashboardSources::changed);
    connect(privacy_, &PrivacyService::hoursChanged, this, &PrivacyDashboardSources::changed);
    connect(pipeline_, &PipelineHealthService::attentionChanged, this, &PrivacyDashboardSources::changed);
}

void PrivacyDashboardSources::setRecording(bool value) {
    // std::exchange stores the new value and returns the old one, so listeners already read the
    // new state when changed arrives, and setting the same value again stays silent.
    if (std::exchange(isRecording_, value) != value) emit changed();
}

void PrivacyDashboardSources::setSystemAudioError(bool value) {
    if (std::exchange(hasSystemAudioError_, value) != value) emit changed();
}

void PrivacyDashboardSources::setTranscriptionUnavailable(bool value) {
    if (std::exchange(isTranscriptionUnavailable_, value) != value) emit changed();
}

void PrivacyDashboardSources::setAudioStorage(qint64 fileCount, qint64 totalBytes) {
    // Count and size are compared together and both stored before the one signal, so a listener
    // never sees a new count beside an old size.
    if (fileCount == audioFileCount_ && totalBytes == totalAudioSize_) return;
    audioFileCount_ = fileCount;
    totalAudioSize_ = totalBytes;
    emit changed();
}

// View

PrivacyDashboardView::PrivacyDashboardView(Mode mode, std::function<void(AppTab)> onNavigate,
                                           PrivacyDashboardSources* sources, QWidget* parent)
    : QWidget(parent), mode_(mode), onNavigate_(std::move(onNavigate)), sources_(sources) {
    fillWithThemeBackground(this);
    if (mode_ == Mode::today) {
        // Without a model context meetings_ stays null, and the page then shows the same empty row
        // as a day without meetings.
        if (const auto context = sources_->modelContext()) {
            // The window of today is fixed for the life of the view; the host rebuilds it at midnight.
            const QDateTime start = localDayStart(Clock::shared()->now());
            // The end is the start of the next calendar day, not 24 hours later, so a day with a
            // clock change keeps its real length of, say, 23 or 25 hours. The fixed 86,400 seconds
            // serve just when that date gives no valid start.
            QDateTime end = start.toLocalTime().date().addDays(1).startOfDay();
            if (!end.isValid()) end = start.addSecs(86'400);
            // The window is half open: a meeting starting exactly at midnight belongs to the day
            // that begins then, not to both. The bounds are converted to UTC for the comparison,
            // and the newest meeting comes first.
            meetings_ = std::make_unique<LiveQuery<Meeting>>(
                context,
                FetchDescriptor<Meeting>(Meeting::Fields::startTime >= start.toUTC() &&
                                             Meeting::Fields::startTime < end.toUTC(),
                                         {Meeting::Fields::startTime.descending()}));
            connect(meetings_.get(), &LiveQueryBase::changed, this, &PrivacyDashboardView::rebuildMeetings);
        }
    }
    // The labels are created empty, so the refresh after build gives them their first texts and
    // decides which optional parts are visible.
    build();
    connect(sources_, &PrivacyDashboardSources::changed, this, &PrivacyDashboardView::refresh);
    refresh();
}

// Deleting the sheet here, before the members are destroyed, means the detail inside it, whose
// callback captures this view, goes while the view's state still exists.
PrivacyDashboardView::~PrivacyDashboardView() { delete sheet_; }

void PrivacyDashboardView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The two card modes end here with a single card. The status, attention, badge and meetings
    // pointers stay null, which is what refresh and rebuildMeetings test.
    if (mode_ != Mode::today) {
        outer->addWidget(mode_ == Mode::privacyData ? buildDataCard() : buildDeletionCard());
        return;
    }
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(QxPageHeader::pageMargins());
    column->setSpacing(24);
    column->addWidget(new QxPageHeader(QStringLiteral("Today"), QStringLiteral("Recording status and today's meetings.")));
    errorBadge_ = new QxBadge(QString(), QxBadge::Variant::error);
    column->addWidget(errorBadge_, 0, Qt::AlignLeft);
    column->addWidget(buildStatusCard());
    attentionCard_ = buildAttentionCard();
    column->addWidget(attentionCard_);
    column->addWidget(buildMeetingsCard());
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // The query's signal covers later changes only, so the list is filled once by hand. This has
    // to follow buildMeetingsCard, which creates meetingsLayout_.
    rebuildMeetings();
}

QWidget* PrivacyDashboardView::buildStatusCard() {
    QxCard* made = card();
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    statusDot_ = new QxStatusDot(QxColor::textTertiary, 8, false);
    statusLabel_ = new QxLabel(QString(), QxFont::subheading, QxColor::textPrimary);
    row->addWidget(statusDot_, 0, Qt::AlignVCenter);
    row->addWidget(statusLabel_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    made->contentLayout()->addLayout(row);
    statusDetail_ = new QxLabel(QString(), QxFont::caption, QxColor::textSecondary);
    made->contentLayout()->addWidget(statusDetail_);
    return made;
}

QWidget* PrivacyDashboardView::buildAttentionCard() {
    QxCard* made = card();
    made->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Needs attention")));
    auto* button = new QPushButton();
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel();
    icon->setPixmap(QxIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                    QxTheme::shared()->color(QxColor::warning), 16, devicePixelRatioF()));
    attentionLabel_ = new QxLabel(QString(), QxFont::body, QxColor::warning);
    attentionLabel_->setWordWrap(true);
    // The label and icon lie on top of the button and would otherwise receive the mouse presses
    // themselves; making them transparent lets a click anywhere on the row reach the button.
    attentionLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(attentionLabel_, 1);
    button->setMinimumHeight(24);
    connect(button, &QPushButton::clicked, this, &PrivacyDashboardView::pressAttention);
    made->contentLayout()->addWidget(button);
    return made;
}

QWidget* PrivacyDashboardView::buildMeetingsCard() {
    QxCard* made = card();
    made->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Today's meetings")));
    meetingsLayout_ = new QVBoxLayout();
    meetingsLayout_->setSpacing(8);
    made->contentLayout()->addLayout(meetingsLayout_);
    return made;
}

// Throws away the current rows and builds them again from the query's results, without trying to
// match old rows to new ones.
void PrivacyDashboardView::rebuildMeetings() {
    if (!meetingsLayout_) return;
    // Taking index 0 until nothing is left empties the layout. A layout item does not own its
    // widget, so both are deleted; deleting the item alone would leave the old row on screen.
    while (QLayoutItem* item = meetingsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The conditional yields a temporary vector whose life the reference extends to the end of the
    // method, so the loop walks its own list of shared pointers.
    const auto& rows = meetings_ ? meetings_->results() : std::vector<std::shared_ptr<Meeting>>{};
    if (rows.empty()) {
        auto* empty = new QWidget();
        auto* line = new QHBoxLayout(empty);
        line->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel();
        icon->setPixmap(QxIcons::pixmap(QStringLiteral("text.bubble"), QxTheme::shared()->color(QxColor::textSecondary),
                                        16, devicePixelRatioF()));
        line->addWidget(icon);
        line->addWidget(new QxLabel(QStringLiteral("Nothing captured today."), QxFont::body, QxColor::textSecondary));
        line->addStretch(1);
        empty->setObjectName(QStringLiteral("nothingCaptured"));
        meetingsLayout_->addWidget(empty);
        // A child added to a parent that is already on screen starts hidden, so the new row is
        // shown explicitly instead of waiting for the layout to do it.
        empty->setVisible(true);
        return;
    }
    for (const auto& meeting : rows) {
        auto* button = new QPushButton();
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setObjectName(QStringLiteral("meetingRow"));
        button->setProperty("meetingId", meeting->id());
        auto* line = new QHBoxLayout(button);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* time = new QxLabel(QLocale().toString(meeting->startTime().toLocalTime().time(), QLocale::ShortFormat),
                                 QxFont::body, QxColor::textSecondary);
        time->setFixedWidth(85);
        auto* title = new QxLabel(shownLine(meeting->title()), QxFont::body, QxColor::textPrimary);
        title->setWordWrap(false);
        // With its width hint ignored, a long title takes just the space left between the time and
        // the people count and cannot widen the row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A meeting without known attendees shows no count rather than "0 people".
        const qsizetype attendees = meeting->attendeeNames().size();
        const QString count =
            attendees > 0 ? countText(attendees, QStringLiteral("person"), QStringLiteral("people")) : QString();
        auto* people = new QxLabel(count, QxFont::body, QxColor::textSecondary);
        for (QWidget* part : std::initializer_list<QWidget*>{time, title, people}) {
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        line->addWidget(time);
        line->addWidget(title, 1);
        line->addWidget(people);
        button->setMinimumHeight(28);
        // The lambda holds its own shared pointer, so the meeting stays alive as long as its row
        // does, even if the query drops it meanwhile.
        connect(button, &QPushButton::clicked, this, [this, meeting] { openMeeting(meeting); });
        meetingsLayout_->addWidget(button);
        button->setVisible(true);
    }
}

QWidget* PrivacyDashboardView::buildDataCard() {
    QxCard* made = card();
    made->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("On this computer")));
    for (const char* label : kDataRows) {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(new QxLabel(QLatin1String(label), QxFont::body, QxColor::textSecondary), 0, Qt::AlignTop);
        row->addSpacing(12);
        auto* value = new QxLabel(QString(), QxFont::body, QxColor::textPrimary);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setWordWrap(true);
        row->addWidget(value, 1, Qt::AlignTop);
        // Values are appended in kDataRows order, which lets refresh pair label and value by
        // index; a row added outside this loop would shift that pairing.
        dataValues_.push_back(value);
        made->contentLayout()->addLayout(row);
    }
    return made;
}

QWidget* PrivacyDashboardView::buildDeletionCard() {
    QxCard* made = card();
    made->contentLayout()->addWidget(new QxSectionHeader(QStringLiteral("Delete recent audio")));
    auto* explanation = new QxLabel(
        QStringLiteral("Removes audio and transcripts in the selected period. This cannot be undone."), QxFont::body,
        QxColor::textSecondary);
    explanation->setWordWrap(true);
    made->contentLayout()->addWidget(explanation);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(new QxLabel(QStringLiteral("Last"), QxFont::body, QxColor::textPrimary));
    picker_ = new QxComboBox();
    picker_->setMaximumWidth(240);
    for (const DeletionChoice& choice : kDeletionChoices) picker_->addItem(QLatin1String(choice.label), choice.minutes);
    // The selection is made before the signal is connected, so setting up the picker does not run
    // the handler. With the default of 5 minutes it lands on index 1.
    picker_->setCurrentIndex(picker_->findData(minutesToDelete_));
    connect(picker_, &QComboBox::currentIndexChanged, this,
            [this](int index) { minutesToDelete_ = picker_->itemData(index).toInt(); });
    row->addWidget(picker_);
    auto* remove = new QxButton(QStringLiteral("Delete…"), QxButton::Style::secondary);
    connect(remove, &QAbstractButton::clicked, this, &PrivacyDashboardView::requestDeletion);
    row->addWidget(remove);
    row->addStretch(1);
    made->contentLayout()->addLayout(row);
    deletionError_ = new QxLabel(QString(), QxFont::caption, QxColor::error);
    deletionError_->setWordWrap(true);
    made->contentLayout()->addWidget(deletionError_);
    return made;
}

// Brings every part that exists up to date and can be called at any time after build. It does not
// touch the meeting rows.
void PrivacyDashboardView::refresh() {
    if (statusLabel_) {
        statusLabel_->setText(statusText());
        statusDot_->setColorToken(statusColor());
        statusDetail_->setText(statusDetail());
    }
    if (attentionCard_) {
        const auto message = attentionMessage();
        attentionCard_->setVisible(message.has_value());
        attentionLabel_->setText(message.value_or(QString()));
    }
    // This badge reports a failed deletion of a single meeting, handed over by closeSheet. Errors
    // from deleting a recent period come from PrivacyService and appear on the deletion card.
    if (errorBadge_) {
        errorBadge_->setVisible(meetingDeletionError_.has_value());
        errorBadge_->setText(meetingDeletionError_.value_or(QString()));
    }
    for (std::size_t i = 0; i < dataValues_.size(); ++i) {
        dataValues_[i]->setText(dataRowValue(QLatin1String(kDataRows[i]), *sources_));
    }
    if (deletionError_) {
        const auto& error = sources_->privacy()->errorMessage();
        deletionError_->setVisible(error.has_value());
        deletionError_->setText(error.value_or(QString()));
    }
}

// Pause is tested first, so a session that is both paused and recording reads "Paused".
// statusColor uses the same order, and the two must change together or dot and text disagree.
QString PrivacyDashboardView::statusText() const {
    if (sources_->privacy()->isPaused()) return QStringLiteral("Paused");
    if (sources_->isRecording()) return QStringLiteral("Recording");
    return QStringLiteral("Stopped");
}

QxColor PrivacyDashboardView::statusColor() const {
    if (sources_->privacy()->isPaused()) return QxColor::warning;
    if (sources_->isRecording()) return QxColor::recording;
    return QxColor::textTertiary;
}

QString PrivacyDashboardView::statusDetail() const {
    return QStringLiteral("System default microphone · system audio ") +
           (sources_->hasSystemAudioError() ? QStringLiteral("needs attention") : QStringLiteral("on"));
}

// Several problems can be present at once, but one message is shown: unavailable transcription
// first, then a system audio error, then the pipeline's own reason. With a system audio error and
// a pipeline reason both set, the system audio text wins.
std::optional<QString> PrivacyDashboardView::attentionMessage() const {
    const PipelineHealthService* pipeline = sources_->pipeline();
    if (!pipeline->needsAttention() && !sources_->isTranscriptionUnavailable() && !sources_->hasSystemAudioError()) {
        return std::nullopt;
    }
    if (sources_->isTranscriptionUnavailable()) {
        return QStringLiteral("Transcription stopped. Open AI & Transcription to check the model.");
    }
    if (sources_->hasSystemAudioError()) return QStringLiteral("System audio needs attention. Open Recording to restore it.");
    // Reached only when the pipeline itself needs attention, since the other two causes have
    // returned by now. The reason is optional, hence the general text after it.
    if (pipeline->attentionReason()) return *pipeline->attentionReason();
    return QStringLiteral("Recording needs attention. Open Recording for details.");
}

// Transcription has to take precedence here as it does in attentionMessage, so that the click
// opens the page the message names.
AppTab PrivacyDashboardView::attentionTarget() const {
    return sources_->isTranscriptionUnavailable() ? AppTab::aiTranscription : AppTab::recording;
}

void PrivacyDashboardView::pressAttention() {
    if (onNavigate_) onNavigate_(attentionTarget());
}

QString PrivacyDashboardView::dataRowValue(const QString& label, const PrivacyDashboardSources& sources) {
    if (label == QLatin1String("Audio files")) {
        return QStringLiteral("%1 · %2 · kept 30 days once transcribed")
            .arg(sources.audioFileCount())
            .arg(formatFileSize(sources.totalAudioSize()));
    }
    if (label == QLatin1String("Voice profiles")) return QStringLiteral("Kept · voice data, not original audio");
    // One decimal is kept, so 1.26 hours reads "1.3". asprintf formats with a decimal point
    // whatever the user's locale is.
    if (label == QLatin1String("Hours today")) return QString::asprintf("%.1f", sources.privacy()->hoursRecordedToday());
    return QStringLiteral("Kept");
}

// The period is always given in minutes, so the "1 hour" choice reads "60 minutes" here; 1 alone
// drops the plural ending.
QString PrivacyDashboardView::deleteConfirmationMessage() const {
    return QStringLiteral("This permanently deletes audio recordings and transcripts from the last %1 minute%2. It "
                          "cannot be undone.")
        .arg(minutesToDelete_)
        .arg(minutesToDelete_ == 1 ? QString() : QStringLiteral("s"));
}

void PrivacyDashboardView::setMinutesToDelete(int minutes) {
    minutesToDelete_ = minutes;
    // For a listed value the picker's handler stores the same number again: 15 selects index 2,
    // whose data is 15. In the other modes there is no picker and just the number is kept.
    if (picker_) picker_->setCurrentIndex(picker_->findData(minutes));
}

// Deletes at once, without asking; requestDeletion is the path that asks first. An error the
// service publishes reaches the card through errorMessageChanged and refresh.
void PrivacyDashboardView::confirmDeletion() { sources_->privacy()->deleteLastMinutes(minutesToDelete_); }

void PrivacyDashboardView::requestDeletion() {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Delete recent audio and transcripts?"),
                      deleteConfirmationMessage(), QMessageBox::NoButton, this);
    alert.setTextFormat(Qt::PlainText);
    alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = alert.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // exec blocks here in its own event loop until the alert is answered. Escape counts as the
    // reject button, so nothing but a click on "Delete" passes the comparison below.
    alert.exec();
    if (alert.clickedButton() == remove) confirmDeletion();
}

void PrivacyDashboardView::openMeeting(const std::shared_ptr<Meeting>& meeting) {
    selectedMeeting_ = meeting;
    // A sheet still open is replaced. Deleting a visible dialog does not emit finished, so the old
    // sheet's handler cannot clear the selection just made.
    delete sheet_;
    // The same sheet as Search opens: a header with the title and "Done", which Escape answers too.
    auto* sheet = new QxSheet(meeting->title(), this);
    sheet->resize(720, 620);
    QWidget* detail = nullptr;
    if (const auto& factory = sources_->meetingDetail()) {
        // The detail may call back more than once: without an error to close the sheet, and later
        // with a failure text, when closeSheet finds no sheet and just updates the badge.
        detail = factory(meeting, [this](std::optional<QString> error) { closeSheet(error); });
    }
    // Covers both a factory that was never set and one that returns null, so the sheet is not left
    // without content.
    if (!detail) detail = new UnavailablePage(meeting->title(), QStringLiteral("text.bubble"));
    sheet->setContent(detail);
    // Closing the sheet by hand clears just the selection. sheet_ keeps pointing at the closed
    // dialog until the next openMeeting or the destructor deletes it, so the sheet must not delete
    // itself on closing.
    connect(sheet, &QDialog::finished, this, [this] { selectedMeeting_.reset(); });
    sheet_ = sheet;
    sheet->open();
}

void PrivacyDashboardView::closeSheet(const std::optional<QString>& deletionError) {
    // The selection is cleared here because hiding a dialog does not emit finished, so the handler
    // set in openMeeting will not run.
    selectedMeeting_.reset();
    // Passing no error also clears the text of an earlier failure, and the refresh at the end then
    // hides the badge.
    meetingDeletionError_ = deletionError;
    if (sheet_) {
        sheet_->hide();
        // The call can come from the detail inside this very sheet, so deletion waits for the
        // event loop; deleting at once would destroy the caller while its code is still running.
        // sheet_ is nulled so that nothing deletes the sheet a second time.
        sheet_->deleteLater();
        sheet_ = nullptr;
    }
    refresh();
}

}  // namespace quorix
