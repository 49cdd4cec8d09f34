#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;

namespace quorix {

class AudioInputSystem;
class CalendarService;
class LaunchAtLoginService;
class MeetingDetectionService;
class PermissionRow;
class PrivacyDashboardSources;
class PrivacyService;
class QxButton;
class QxLabel;
class QxStatusDot;
class SettingsSwitch;

// The label of an hour of the day (0-23) on the locale's clock: where the locale writes times with
// AM/PM, 0 gives "12:00 a.m." and 13 "1:00 p.m."; on a 24-hour clock "00:00" and "13:00".
QString hourLabel(int hour, const QLocale& locale = QLocale());

// The Recording settings page: pause and resume, whether capture runs, the microphone, system
// audio and calendar rows (the calendar's Grant connects a Google account), work hours, open at login and a conversation started by hand. It
// writes the three work-hours settings (applied at the privacy service's next check) and
// otherwise acts only through the services.
class RecordingPage : public QWidget {
    Q_OBJECT

public:
    struct Services {
        // The privacy service with capture's recording and system-audio state, as the dashboard reads them.
        PrivacyDashboardSources* status = nullptr;
        MeetingDetectionService* meetings = nullptr;
        LaunchAtLoginService* launchAtLogin = nullptr;
        CalendarService* calendars = nullptr;
        // The sound server's input side, asked each time the page is shown whether a microphone
        // can be recorded.
        std::shared_ptr<AudioInputSystem> input;
    };

    explicit RecordingPage(Services services, QWidget* parent = nullptr);

    // "Paused", "Recording" or "Stopped", as the status row shows it.
    QString statusText() const;
    QxStatusDot* statusDot() const { return statusDot_; }
    QxButton* pauseButton() const { return pauseButton_; }
    PermissionRow* microphoneRow() const { return microphoneRow_; }
    PermissionRow* systemAudioRow() const { return systemAudioRow_; }
    PermissionRow* calendarRow() const { return calendarRow_; }
    QCheckBox* workHoursToggle() const { return workHoursToggle_; }
    QWidget* hoursRow() const { return hoursRow_; }
    QComboBox* startPicker() const { return startPicker_; }
    QComboBox* endPicker() const { return endPicker_; }
    SettingsSwitch* openAtLoginSwitch() const { return openAtLoginSwitch_; }
    QWidget* approvalNote() const { return approvalNote_; }
    QxButton* conversationButton() const { return conversationButton_; }

signals:
    // The microphone row was updated from the sound server.
    void microphoneRead();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildPermissionsCard();
    QWidget* buildWorkHoursCard();
    QWidget* buildStartupCard();
    void refreshStatus();
    void refreshCalendar();
    void refreshStartup();
    void refreshConversation();
    void togglePause();
    void pressConversation();
    void readMicrophone();
    void grantSoundAccess(PermissionRow* row, const QString& fallback);

    Services services_;
    PrivacyService* privacy_;
    QxButton* pauseButton_ = nullptr;
    QxStatusDot* statusDot_ = nullptr;
    QxLabel* statusLabel_ = nullptr;
    PermissionRow* microphoneRow_ = nullptr;
    PermissionRow* systemAudioRow_ = nullptr;
    PermissionRow* calendarRow_ = nullptr;
    QCheckBox* workHoursToggle_ = nullptr;
    QWidget* hoursRow_ = nullptr;
    QComboBox* startPicker_ = nullptr;
    QComboBox* endPicker_ = nullptr;
    SettingsSwitch* openAtLoginSwitch_ = nullptr;
    QWidget* approvalNote_ = nullptr;
    QxButton* conversationButton_ = nullptr;
};

}  // namespace quorix
