/*
 * Builds the Recording settings page as a column of cards and keeps its rows in step with the
 * services behind it. The constructor creates the widgets first, then connects the services'
 * signals to the refresh methods, then runs those once, so a refresh can use the widget pointers
 * without null checks. The pause and conversation buttons only call a service; their texts are
 * redrawn by the refresh methods. The microphone row follows no signal: each show starts a
 * coroutine that asks the sound server again and may finish after the page is gone.
 */
#include "settings/recording_page.h"

#include "account/calendar_service.h"
#include "core/app_settings.h"
#include "meetings/meeting_detection_service.h"
#include "oversight/privacy_dashboard_view.h"
#include "oversight/privacy_service.h"
#include "settings/calendars_page.h"
#include "settings/microphone_access.h"
#include "settings/permission_row.h"
#include "settings/settings_layout.h"
#include "settings/settings_widgets.h"
#include "settings/settings_switch.h"
#include "shell/launch_at_login_service.h"
#include "shell/qx_button.h"
#include "shell/qx_check_box.h"
#include "shell/qx_combo_box.h"
#include "shell/qx_divider.h"
#include "shell/qx_label.h"
#include "shell/qx_page_header.h"
#include "shell/qx_section_header.h"
#include "shell/qx_status_dot.h"
#include "shell/qx_symbol.h"
#include "shell/sound_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorix {

namespace {

// Offers the hours 0 to 23, each with its number as item data, so lookups and writes don't depend
// on the label's language. A stored hour outside that range, such as 25, finds no item (index -1)
// and the key's default is shown instead.
QComboBox* hourPicker(const SettingKey<int>& key) {
    auto* picker = new QxComboBox();
    for (int hour = 0; hour < 24; ++hour) picker->addItem(hourLabel(hour), hour);
    const int storedIndex = picker->findData(AppSettings::read(key));
    picker->setCurrentIndex(storedIndex >= 0 ? storedIndex : picker->findData(key.defaultValue));
    // Connected only after the index is set: filling and preselecting the list also change the
    // index, and would otherwise write to the settings before the user picks anything. The key is
    // captured by value because the connection outlives this call.
    QObject::connect(picker, &QComboBox::currentIndexChanged, picker, [picker, key] {
        AppSettings::setValue(key, picker->currentData().toInt());
    });
    return picker;
}

// The label is a separate widget, so its text is also set as the control's accessible name;
// without it a screen reader would meet an unnamed picker.
QWidget* labelled(const QString& label, QWidget* control) {
    auto* pair = new QWidget();
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QxLabel(label, QxFont::body, QxColor::textPrimary), 0, Qt::AlignVCenter);
    row->addWidget(control, 0, Qt::AlignVCenter);
    control->setAccessibleName(label);
    return pair;
}

// Whether the locale's short time format has an AM/PM marker ("a" or "A" outside quoted text).
bool usesDayPeriod(const QLocale& locale) {
    // Quoted text in a format is literal, so the "a" in "'at' HH:mm" does not count, while the one
    // in "h:mm a" does. A doubled quote flips the flag twice and leaves it as it was.
    bool quoted = false;
    for (const QChar c : locale.timeFormat(QLocale::ShortFormat)) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('a') || c == QLatin1Char('A'))) return true;
    }
    return false;
}

}  // namespace

// On the 12-hour clock only 0 and the hours after 12 are renumbered: 12 stays 12 and, not being
// below 12, gives "12:00 p.m.", while 23 gives "11:00 p.m.". On a 24-hour clock the hour is padded
// to two digits, so 5 gives "05:00". The range is not checked here.
QString hourLabel(int hour, const QLocale& locale) {
    if (!usesDayPeriod(locale)) return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
    const int twelve = hour == 0 ? 12 : (hour <= 12 ? hour : hour - 12);
    return QStringLiteral("%1:00 %2").arg(twelve).arg(hour < 12 ? QStringLiteral("a.m.") : QStringLiteral("p.m."));
}

// `privacy_` is taken from the member `services_`, not from the parameter, which has been moved
// from by then. This relies on `services_` being declared before `privacy_` in the class.
// `services_.status` is dereferenced here, so it must not be null.
RecordingPage::RecordingPage(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), privacy_(services_.status->privacy()) {
    QBoxLayout* column = settingsPageColumn(this);
    pauseButton_ = new QxButton(QStringLiteral("Pause"), QxButton::Style::primary);
    connect(pauseButton_, &QxButton::clicked, this, &RecordingPage::togglePause);
    column->addWidget(
        new QxPageHeader(QStringLiteral("Recording"), QStringLiteral("Control capture and its schedule."), pauseButton_));

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusDot_ = new QxStatusDot(QxColor::textTertiary, 8, false);
    statusLabel_ = new QxLabel(QString(), QxFont::body, QxColor::textPrimary);
    statusRow->addWidget(statusDot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(statusLabel_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addLayout(statusRow);

    column->addWidget(new QxSectionHeader(QStringLiteral("Permissions")));
    column->addWidget(buildPermissionsCard());
    column->addWidget(buildWorkHoursCard());
    column->addWidget(buildStartupCard());

    auto* conversationRow = new QHBoxLayout();
    conversationButton_ = new QxButton(QString(), QxButton::Style::secondary);
    connect(conversationButton_, &QxButton::clicked, this, &RecordingPage::pressConversation);
    conversationRow->addWidget(conversationButton_);
    conversationRow->addStretch(1);
    column->addLayout(conversationRow);

    // From here on the widgets the refresh methods touch exist. The page is the receiver of each
    // connection, so Qt drops them when it is destroyed.
    connect(services_.status, &PrivacyDashboardSources::changed, this, &RecordingPage::refreshStatus);
    connect(services_.calendars, &CalendarService::stateChanged, this, &RecordingPage::refreshCalendar);
    connect(services_.meetings, &MeetingDetectionService::isInMeetingChanged, this, &RecordingPage::refreshConversation);
    connect(services_.launchAtLogin, &LaunchAtLoginService::isEnabledChanged, this, &RecordingPage::refreshStartup);
    connect(services_.launchAtLogin, &LaunchAtLoginService::requiresApprovalChanged, this,
            &RecordingPage::refreshStartup);
    // The signals report later changes only, so the present state is drawn once by hand; the
    // conversation button, for one, has no text until then. The microphone is left to showEvent().
    refreshStatus();
    refreshCalendar();
    refreshStartup();
    refreshConversation();
}

QWidget* RecordingPage::buildPermissionsCard() {
    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    microphoneRow_ = new PermissionRow(QStringLiteral("mic.circle"), QStringLiteral("Microphone"),
                                       QStringLiteral("Captures your voice and in-room audio"));
    connect(microphoneRow_, &PermissionRow::grantRequested, this, [this] {
        grantSoundAccess(microphoneRow_, QStringLiteral("No Sound settings program was found. Connect a microphone and "
                                                        "choose it as the input device in your desktop's Sound settings."));
    });
    systemAudioRow_ = new PermissionRow(QStringLiteral("speaker.wave.2.circle"), QStringLiteral("System Audio Recording"),
                                        QStringLiteral("Captures audio from Zoom, Teams, and browsers"));
    connect(systemAudioRow_, &PermissionRow::grantRequested, this, [this] {
        grantSoundAccess(systemAudioRow_, QStringLiteral("No Sound settings program was found. Check the output device "
                                                         "in your desktop's Sound settings, then pause and resume recording."));
    });
    calendarRow_ = new PermissionRow(QStringLiteral("calendar"), QStringLiteral("Calendar"),
                                     QStringLiteral("Detects meetings and matches voices to attendees"));
    // The inner lambda captures nothing and takes the pointer as a parameter, because parameters
    // are copied into the coroutine's frame while captures would die with the temporary lambda at
    // the first suspension. The service is tested before its use and not touched after the await.
    connect(calendarRow_, &PermissionRow::grantRequested, this, [calendars = QPointer<CalendarService>(services_.calendars)] {
        // A failure shows on the Calendars page; this row follows hasAccess.
        [](QPointer<CalendarService> service) -> QCoro::Task<> {
            if (!service) co_return;
            auto connecting = service->connect(QStringLiteral("google"));
            co_await connecting;
        }(calendars);
    });
    content->addWidget(microphoneRow_);
    content->addWidget(new QxDivider());
    content->addWidget(systemAudioRow_);
    content->addWidget(new QxDivider());
    content->addWidget(calendarRow_);
    return card;
}

QWidget* RecordingPage::buildWorkHoursCard() {
    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    content->addWidget(new QxSectionHeader(QStringLiteral("When")));
    workHoursToggle_ = new QxCheckBox(QStringLiteral("Only during work hours"));
    workHoursToggle_->setFont(QxTheme::font(QxFont::body));
    workHoursToggle_->setChecked(AppSettings::read(SettingsKeys::workHoursEnabled));
    content->addWidget(workHoursToggle_);

    hoursRow_ = new QWidget();
    auto* row = new QHBoxLayout(hoursRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    startPicker_ = hourPicker(SettingsKeys::workHoursStart);
    endPicker_ = hourPicker(SettingsKeys::workHoursEnd);
    row->addWidget(labelled(QStringLiteral("Start"), startPicker_));
    row->addWidget(labelled(QStringLiteral("End"), endPicker_));
    row->addStretch(1);
    content->addWidget(hoursRow_);
    // The toggle was set before its signal was connected, so the first visibility has to be
    // applied here. Hiding the row leaves both stored hours as they are.
    hoursRow_->setVisible(workHoursToggle_->isChecked());
    connect(workHoursToggle_, &QCheckBox::toggled, this, [this](bool on) {
        AppSettings::setValue(SettingsKeys::workHoursEnabled, on);
        hoursRow_->setVisible(on);
    });
    return card;
}

QWidget* RecordingPage::buildStartupCard() {
    auto* card = new SettingsCard();
    QVBoxLayout* content = card->contentLayout();
    content->addWidget(new QxSectionHeader(QStringLiteral("Startup")));
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(titledCaption(QStringLiteral("Open at login"),
                                 QStringLiteral("Quorix is always-on by design \u2014 start it automatically when you "
                                                "sign in to your computer.")),
                   1);
    openAtLoginSwitch_ = new SettingsSwitch();
    openAtLoginSwitch_->setAccessibleName(QStringLiteral("Open at login"));
    // The service is asked first and the switch is then redrawn from what it reports, so a request
    // that had no effect puts the switch back rather than leaving it at the wanted position.
    connect(openAtLoginSwitch_, &SettingsSwitch::clicked, this, [this](bool wanted) {
        services_.launchAtLogin->setEnabled(wanted);
        refreshStartup();
    });
    row->addWidget(openAtLoginSwitch_, 0, Qt::AlignVCenter);
    content->addLayout(row);

    // The desktop never asks approval for an autostart entry, so there is no settings page to
    // open; the note says where the entry can be checked.
    approvalNote_ = new QWidget();
    auto* note = new QHBoxLayout(approvalNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(8);
    note->addWidget(new QxSymbol(QStringLiteral("exclamationmark.triangle.fill"), QxColor::warning, 14), 0,
                    Qt::AlignVCenter);
    note->addWidget(new QxLabel(QStringLiteral("Check your desktop's Settings \u2192 Startup Applications"),
                                QxFont::caption, QxColor::textPrimary),
                    0, Qt::AlignVCenter);
    note->addStretch(1);
    content->addWidget(approvalNote_);
    return card;
}

// Pause is tested first, so a paused service reads "Paused" even while capture still reports that
// it is recording.
QString RecordingPage::statusText() const {
    if (privacy_->isPaused()) return QStringLiteral("Paused");
    return services_.status->isRecording() ? QStringLiteral("Recording") : QStringLiteral("Stopped");
}

// The dot uses the same precedence as statusText(): paused before recording before stopped. Change
// both together, or colour and text can disagree.
void RecordingPage::refreshStatus() {
    const bool paused = privacy_->isPaused();
    statusDot_->setColorToken(paused ? QxColor::warning
                                     : (services_.status->isRecording() ? QxColor::recording : QxColor::textTertiary));
    statusLabel_->setText(statusText());
    pauseButton_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // "Resume" and "Pause" differ in width, so the layout is told to ask for the button's size
    // again.
    pauseButton_->updateGeometry();
    // Granted here means that no system-audio error is reported, not that sound has been captured.
    systemAudioRow_->setGranted(!services_.status->hasSystemAudioError());
}

void RecordingPage::refreshCalendar() {
    calendarRow_->setGranted(services_.calendars->hasAccess());
    // Without an account service Grant cannot connect anything: disabled, with the reason.
    const bool configured = services_.calendars->isConfigured();
    calendarRow_->grantButton()->setEnabled(configured);
    // Runs after setGranted() because it reads that state back. While access is missing, a
    // configured service clears the hint, so an earlier reason does not linger; with access the
    // hint is left alone.
    if (!calendarRow_->isGranted()) calendarRow_->setHint(configured ? QString() : CalendarsPage::unavailableReason());
}

void RecordingPage::refreshStartup() {
    openAtLoginSwitch_->setChecked(services_.launchAtLogin->isEnabled());
    approvalNote_->setVisible(services_.launchAtLogin->requiresApproval());
}

// Sets the text from the same isInMeeting() that pressConversation() branches on, so the two must
// stay matched.
void RecordingPage::refreshConversation() {
    conversationButton_->setText(services_.meetings->isInMeeting() ? QStringLiteral("End conversation")
                                                                   : QStringLiteral("Start conversation"));
    conversationButton_->updateGeometry();
}

// Decides by the service's state at the moment of the press, not by the button's text. Both
// branches pass the manual reason, so a pause made here is lifted under the same reason.
void RecordingPage::togglePause() {
    if (privacy_->isPaused()) {
        privacy_->resume(PrivacyService::PauseReason::manual);
    } else {
        privacy_->pause(PrivacyService::PauseReason::manual);
    }
}

// The state is asked again at the press, so a meeting that began since the last redraw is ended,
// not started a second time.
void RecordingPage::pressConversation() {
    if (services_.meetings->isInMeeting()) {
        services_.meetings->endMeeting();
    } else {
        services_.meetings->startManualMeeting();
    }
}

// An empty hint on success removes the fallback text of an earlier failed try. Opening the
// settings proves nothing about access, so the row's granted state is not changed here.
void RecordingPage::grantSoundAccess(PermissionRow* row, const QString& fallback) {
    row->setHint(openSoundSettings() ? QString() : fallback);
}

// Autostart and microphones can change outside the application while the page is hidden, so both
// are read again on each show. refreshStartup() is called directly so that the card is redrawn
// even if refreshStatus() emits no change signal.
void RecordingPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    services_.launchAtLogin->refreshStatus();
    refreshStartup();
    readMicrophone();
}

void RecordingPage::readMicrophone() {
    // Both arguments live in the coroutine's frame: the QPointer turns null if the page is
    // destroyed, and the shared pointer keeps the input system alive independently of the page
    // until it is handed on.
    [](QPointer<RecordingPage> page, std::shared_ptr<AudioInputSystem> input) -> QCoro::Task<> {
        auto reading = microphoneAvailable(std::move(input));
        const bool available = co_await reading;
        // The page may have been destroyed during the await, so its members are out of reach until
        // this test has passed.
        if (!page) co_return;
        page->microphoneRow_->setGranted(available);
        // Emitted after the row is set, so a listener already sees the new state.
        emit page->microphoneRead();
    }(this, services_.input);
}

}  // namespace quorix
