#pragma once

#include "calendar/calendar_event.h"
#include "model/meeting_type.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QTimer;

namespace quorix {

class Meeting;

// Decides every 5 seconds, from the running conferencing apps, the calendar and the speech flags,
// when a Meeting record begins and ends; closes a record left open by an earlier run at start-up;
// and drives each ended meeting through attribution, an automatic title, the speaker
// confirmation and its summary. One process-wide instance (shared()), main thread only.
// Everything it talks to is bound through MeetingBindings::shared().
//
// Start-up order: bind MeetingBindings, closeOrphanedMeetings(), then startDetection().
class MeetingDetectionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isInMeeting READ isInMeeting NOTIFY isInMeetingChanged)
    Q_PROPERTY(QString currentMeetingApp READ currentMeetingApp NOTIFY currentMeetingAppChanged)
    Q_PROPERTY(QDateTime meetingStartTime READ meetingStartTime NOTIFY meetingStartTimeChanged)
    Q_PROPERTY(std::shared_ptr<quorix::Meeting> currentMeeting READ currentMeeting NOTIFY currentMeetingChanged)
    Q_PROPERTY(QStringList activeVideoApps READ activeVideoAppList NOTIFY activeVideoAppsChanged)

public:
    // Silent polls after which a pending run of speech is dropped.
    static constexpr int silentPollGrace = 6;
    // Interval of the detection timer.
    static constexpr int pollIntervalMilliseconds = 5000;

    explicit MeetingDetectionService(QObject* parent = nullptr);
    ~MeetingDetectionService() override;

    // The process-wide instance, created on first use.
    static MeetingDetectionService* shared();

    // Observable state. An empty QString / invalid QDateTime means "none".
    QString errorMessage() const { return errorMessage_; }
    bool isInMeeting() const { return isInMeeting_; }
    QString currentMeetingApp() const { return currentMeetingApp_.value_or(QString()); }
    QDateTime meetingStartTime() const { return meetingStartTime_.value_or(QDateTime()); }
    std::shared_ptr<Meeting> currentMeeting() const { return currentMeeting_; }
    const QSet<QString>& activeVideoApps() const { return activeVideoApps_; }
    QStringList activeVideoAppList() const;

    // The rules' working state, readable for diagnostics.
    bool isDetecting() const { return isDetecting_; }
    std::optional<QDateTime> speechStartTime() const { return speechStartTime_; }
    std::optional<QString> lastCalendarEventID() const { return lastCalendarEventID_; }
    int silentPollCount() const { return silentPollCount_; }
    bool startedManually() const { return startedManually_; }
    bool isDetectionTimerRunning() const { return detectionTimer_ != nullptr; }

    // Creates the repeating 5-second timer that calls schedulePoll(); the first poll comes one
    // interval later. Start-up calls it once, right after closeOrphanedMeetings().
    void startDetection();
    // Starts one poll as a task of its own (the timer's body).
    void schedulePoll();
    // One detection tick: reads the running conferencing apps off the main thread, then the
    // speech flags, the clock and the calendar, and applies the start or in-meeting rules. A poll
    // that finds another one running returns at once.
    QCoro::Task<> poll();

    // The two rule sets (public for the settings and for tests; the poll calls them).
    void evaluateStart(const QSet<QString>& runningApps, const std::optional<CalendarEvent>& event, bool speech,
                       const QDateTime& now);
    void evaluateInMeeting(const QSet<QString>& runningApps, const std::optional<CalendarEvent>& event,
                           bool speech, const QDateTime& now);

    // Creates a "recording" meeting record, saves it and makes it current. A meeting started by a
    // run of speech gets the run's start (`speechRunStart`): it begins there, or at the first of the
    // run's statements when that came earlier (never before the previous meeting's end), and takes
    // the statements of the run that were saved, in no meeting, before it started.
    void startMeeting(const QString& title, MeetingType type, const std::optional<CalendarEvent>& event,
                      const std::optional<QString>& appBundleID,
                      const std::optional<QDateTime>& speechRunStart = std::nullopt);
    // Flushes buffered speech, closes the current record ("processing"), discards an automatic
    // meeting shorter than 60 seconds and hands any other to processEndedMeeting(). Without a
    // current meeting it does nothing.
    void endMeeting();
    // The settings' start control: a "Conversation" that is spared the 60-second discard.
    void startManualMeeting();

    // The work after a meeting: waits for transcription to go idle (at most 90 s), attributes,
    // titles, offers the speaker confirmation, summarises and marks the meeting "ready". Holds
    // only the id and fetches the record after every wait.
    QCoro::Task<> processEndedMeeting(QUuid id);
    // True while processEndedMeeting() runs for that meeting (recovery leaves such meetings alone).
    bool isPostMeetingTaskRunning(const QUuid& id) const { return runningPostMeetingTasks_.contains(id); }

    // Start-up: closes every meeting still "recording" (end time from itself, its statements or
    // its start; status "ready"), marks "ready" those a quit left "processing", and starts one
    // task that attributes, titles and summarises, in turn, those with statements and no summary.
    void closeOrphanedMeetings();

    // Renames a meeting with a generic title after the people who spoke in it (see meeting_titles.h).
    static void autoTitleConversation(Meeting& meeting);

    // The message of the end breadcrumb: "meeting ended (<duration rounded to 10 s>s, <n> transcripts)".
    static QString endedBreadcrumbMessage(double durationSeconds, qint64 transcriptCount);

signals:
    void errorMessageChanged();
    void isInMeetingChanged();
    void currentMeetingAppChanged();
    void meetingStartTimeChanged();
    void currentMeetingChanged();
    void activeVideoAppsChanged();

private:
    // The silent-poll rule outside a meeting.
    void countSilentPoll();
    QCoro::Task<> processOrphanedMeetings(QList<QUuid> ids);
    QCoro::Task<> runPostMeetingWork(QUuid id);

    void setErrorMessage(const QString& message);
    void setIsInMeeting(bool value);
    void setCurrentMeetingApp(const std::optional<QString>& value);
    void setMeetingStartTime(const std::optional<QDateTime>& value);
    void setCurrentMeeting(const std::shared_ptr<Meeting>& value);
    void setActiveVideoApps(const QSet<QString>& value);

    QString errorMessage_;
    bool isInMeeting_ = false;
    std::optional<QString> currentMeetingApp_;
    std::optional<QDateTime> meetingStartTime_;
    std::shared_ptr<Meeting> currentMeeting_;
    QTimer* detectionTimer_ = nullptr;
    QSet<QString> activeVideoApps_;
    QHash<QUuid, int> runningPostMeetingTasks_;  // meeting -> post-meeting tasks running for it
    bool isDetecting_ = false;
    std::optional<QDateTime> speechStartTime_;
    std::optional<QString> lastCalendarEventID_;
    int silentPollCount_ = 0;
    bool startedManually_ = false;
    // When the last meeting of this run ended: a later meeting never reaches back before it.
    std::optional<QDateTime> lastMeetingEnd_;
};

}  // namespace quorix
