#include "meetings/meeting_detection_service.h"

#include "core/app_config.h"
#include "core/app_log.h"
#include "core/clock.h"
#include "core/error_reporter.h"
#include "core/pool_task.h"
#include "meetings/meeting_bindings.h"
#include "meetings/meeting_store_access.h"
#include "meetings/meeting_titles.h"
#include "model/meeting.h"
#include "model/model_context.h"
#include "model/transcript.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quorix {
namespace {

const QString kFaceTime = QStringLiteral("com.apple.FaceTime");
constexpr double kLookAroundSeconds = 300.0;
constexpr double kConversationSpeechSeconds = 60.0;
constexpr double kShortMeetingSeconds = 60.0;
constexpr double kShortSilenceSeconds = 120.0;
constexpr double kLongSilenceSeconds = 300.0;

// The conferencing apps among the running applications.
QSet<QString> runningMeetingApps(const Workspace& workspace) {
    const QSet<QString>& known = AppConfig::meetingAppBundleIDs();
    QSet<QString> found;
    for (const RunningApplication& application : workspace.runningApplications()) {
        if (application.bundleIdentifier && known.contains(*application.bundleIdentifier)) {
            found.insert(*application.bundleIdentifier);
        }
    }
    return found;
}

// Reads the running conferencing apps on the thread pool.
QFuture<QSet<QString>> readRunningMeetingApps(std::shared_ptr<Workspace> workspace) {
    if (!workspace) {
        return QtFuture::makeReadyFuture(QSet<QString>());
    }
    return runOnPool([workspace] { return runningMeetingApps(*workspace); });
}

// The app a meeting is attributed to when several run: any will do; take a stable one, and
// another app before FaceTime.
std::optional<QString> pickApp(const QSet<QString>& runningApps) {
    if (runningApps.isEmpty()) return std::nullopt;
    QStringList sorted = runningApps.values();
    std::ranges::sort(sorted);
    for (const QString& app : sorted) {
        if (app != kFaceTime) return app;
    }
    return sorted.first();
}

// Seconds of silence that end a meeting of this kind, or nothing when silence never does.
std::optional<double> silenceTimeout(MeetingType type, bool hasApp) {
    switch (type) {
    case MeetingType::conversation:
    case MeetingType::inPersonMeeting:
    case MeetingType::inPerson:
    case MeetingType::adHoc:
        return kShortSilenceSeconds;
    case MeetingType::virtualMeeting:
    case MeetingType::virtual_:
        return hasApp ? kLongSilenceSeconds : kShortSilenceSeconds;
    case MeetingType::phoneCall:
        return kLongSilenceSeconds;
    case MeetingType::hybridMeeting:
    case MeetingType::hybrid:
    case MeetingType::presentation:
        return std::nullopt;
    }
    return kShortSilenceSeconds;
}

// The statements saved in no meeting that belong to a run of speech that began at `runStart`. The
// speech flag is read once a poll, so the run may have begun up to one interval before it was
// first heard: statements still going on then count too. Nothing before `notBefore` (the end of
// the previous meeting) counts.
std::vector<std::shared_ptr<Transcript>> statementsOfSpeechRun(ModelContext& context, const QDateTime& runStart,
                                                               const std::optional<QDateTime>& notBefore) {
    const QDateTime since = runStart.addMSecs(-MeetingDetectionService::pollIntervalMilliseconds);
    auto predicate = Transcript::Fields::meeting.isAbsent() && Transcript::Fields::endTime > since;
    if (notBefore) predicate = predicate && Transcript::Fields::startTime >= *notBefore;
    const auto fetched = context.fetch(FetchDescriptor<Transcript>(predicate));
    if (!fetched) {
        qCCritical(AppLog::meeting()).noquote()
            << QStringLiteral("The statements before the meeting could not be read: %1").arg(fetched.error().description());
        return {};
    }
    return *fetched;
}

}  // namespace

MeetingDetectionService::MeetingDetectionService(QObject* parent) : QObject(parent) {}

MeetingDetectionService::~MeetingDetectionService() = default;

MeetingDetectionService* MeetingDetectionService::shared() {
    static MeetingDetectionService* service = new MeetingDetectionService();
    return service;
}

QStringList MeetingDetectionService::activeVideoAppList() const {
    QStringList apps = activeVideoApps_.values();
    std::ranges::sort(apps);
    return apps;
}

void MeetingDetectionService::startDetection() {
    if (detectionTimer_ != nullptr) return;
    detectionTimer_ = new QTimer(this);
    detectionTimer_->setInterval(pollIntervalMilliseconds);
    QPointer<MeetingDetectionService> self(this);
    connect(detectionTimer_, &QTimer::timeout, this, [self] {
        if (self) self->schedulePoll();
    });
    detectionTimer_->start();
}

void MeetingDetectionService::schedulePoll() {
    poll();  // runs on its own; the poll guards against overlapping itself
}

QCoro::Task<> MeetingDetectionService::poll() {
    if (isDetecting_) co_return;
    isDetecting_ = true;
    QPointer<MeetingDetectionService> self(this);

    const QSet<QString> runningApps = co_await readRunningMeetingApps(MeetingBindings::shared().workspace);
    if (!self) co_return;

    const auto& bindings = MeetingBindings::shared();
    const bool speech =
        bindings.speech && (bindings.speech->micSpeechDetected() || bindings.speech->systemSpeechDetected());
    const QDateTime now = Clock::shared()->now();
    std::optional<CalendarEvent> event;
    if (bindings.calendar) {
        const auto lookAround = static_cast<qint64>(kLookAroundSeconds);
        event = matchingEvent(bindings.calendar->currentEvents(), now.addSecs(-lookAround), now.addSecs(lookAround),
                              isInMeeting_ ? lastCalendarEventID_ : std::nullopt);
    }

    if (isInMeeting_) {
        evaluateInMeeting(runningApps, event, speech, now);
    } else {
        evaluateStart(runningApps, event, speech, now);
    }
    setActiveVideoApps(runningApps);
    isDetecting_ = false;
}

void MeetingDetectionService::evaluateStart(const QSet<QString>& runningApps,
                                            const std::optional<CalendarEvent>& event, bool speech,
                                            const QDateTime& now) {
    // runningApps holds only conferencing apps, so FaceTime is alone when it is the only member.
    const bool faceTimeAlone = runningApps.size() == 1 && runningApps.contains(kFaceTime);
    if (faceTimeAlone) {
        if (speech) {
            startMeeting(QStringLiteral("Phone Call"), MeetingType::phoneCall, event, kFaceTime);
        } else {
            countSilentPoll();
        }
        return;
    }
    if (!runningApps.isEmpty()) {
        if (event) {
            startMeeting(event->title, MeetingType::virtualMeeting, event, pickApp(runningApps));
        } else if (speech) {
            startMeeting(QStringLiteral("Virtual Meeting"), MeetingType::virtualMeeting, std::nullopt,
                         pickApp(runningApps));
        } else {
            countSilentPoll();
        }
        return;
    }
    if (speech && event) {
        startMeeting(event->title, event->hasVideoLink() ? MeetingType::virtualMeeting : MeetingType::inPersonMeeting,
                     event, std::nullopt);
        return;
    }
    if (speech) {
        silentPollCount_ = 0;
        if (!speechStartTime_) {
            speechStartTime_ = now;
            return;
        }
        if (secondsBetween(*speechStartTime_, now) >= kConversationSpeechSeconds) {
            startMeeting(QStringLiteral("Conversation"), MeetingType::conversation, std::nullopt, std::nullopt,
                         std::optional<QDateTime>(speechStartTime_));
            speechStartTime_.reset();
        }
        return;
    }
    countSilentPoll();
}

void MeetingDetectionService::countSilentPoll() {
    if (!speechStartTime_) return;
    silentPollCount_ += 1;
    if (silentPollCount_ >= silentPollGrace) {
        speechStartTime_.reset();
        silentPollCount_ = 0;
    }
}

void MeetingDetectionService::evaluateInMeeting(const QSet<QString>& runningApps,
                                                const std::optional<CalendarEvent>& event, bool speech,
                                                const QDateTime& now) {
    // A new calendar event has begun: split.
    if (event && (!lastCalendarEventID_ || *lastCalendarEventID_ != event->id) && event->startDate <= now) {
        endMeeting();
        const MeetingType type = !runningApps.isEmpty() || event->hasVideoLink() ? MeetingType::virtualMeeting
                                                                                 : MeetingType::inPersonMeeting;
        startMeeting(event->title, type, event, pickApp(runningApps));
        return;
    }
    const std::shared_ptr<Meeting> meeting = currentMeeting_;
    if (!meeting) return;
    const MeetingType type = meeting->meetingType();

    // The conferencing app is gone.
    if ((type == MeetingType::virtualMeeting || type == MeetingType::virtual_) && currentMeetingApp_ &&
        runningApps.isEmpty()) {
        endMeeting();
        return;
    }

    const auto timeout = silenceTimeout(type, currentMeetingApp_.has_value());
    if (!timeout) return;

    const auto ownEvent = meeting->calendarEventID();
    if ((ownEvent && event && *ownEvent == event->id) || speech) {
        speechStartTime_.reset();
        return;
    }
    if (!speechStartTime_) {
        speechStartTime_ = now;
    } else if (secondsBetween(*speechStartTime_, now) >= *timeout) {
        endMeeting();
        speechStartTime_.reset();
    }
}

void MeetingDetectionService::startMeeting(const QString& title, MeetingType type,
                                           const std::optional<CalendarEvent>& event,
                                           const std::optional<QString>& appBundleID,
                                           const std::optional<QDateTime>& speechRunStart) {
    const QStringList attendees = event ? event->attendeeNames() : QStringList();
    const auto context = MeetingBindings::shared().modelContext;
    // The speech that started the meeting belongs to it, but nothing of the meeting before.
    const QDateTime now = Clock::shared()->now();
    QDateTime start = now;
    std::vector<std::shared_ptr<Transcript>> runStatements;
    if (speechRunStart) {
        start = std::min(now, lastMeetingEnd_ ? std::max(*speechRunStart, *lastMeetingEnd_) : *speechRunStart);
        if (context) runStatements = statementsOfSpeechRun(*context, start, lastMeetingEnd_);
        for (const auto& statement : runStatements) start = std::min(start, statement->startTime());
    }
    auto meeting = Meeting::create(title, start, type, event ? std::optional<QString>(event->id) : std::nullopt,
                                   appBundleID, attendees);
    meeting->setCalendarEventDescription(event ? event->description : std::nullopt);

    if (context) {
        context->insert(meeting);
        for (const auto& statement : runStatements) statement->setMeeting(meeting);
        if (auto saved = context->save(); !saved) {
            const QString description = saved.error().description();
            setErrorMessage(QStringLiteral("Failed to save new meeting: ") + description);
            qCCritical(AppLog::meeting()).noquote() << QStringLiteral("Save failed in startMeeting: %1").arg(description);
            reportError(reportableStoreError(saved.error()), QStringLiteral("meeting.save"),
                        QVariantMap{{QStringLiteral("phase"), QStringLiteral("start")}});
        }
    }

    setCurrentMeeting(meeting);
    setIsInMeeting(true);
    setMeetingStartTime(start);
    setCurrentMeetingApp(appBundleID);
    lastCalendarEventID_ = event ? std::optional<QString>(event->id) : std::nullopt;
    speechStartTime_.reset();
    silentPollCount_ = 0;

    qCInfo(AppLog::meeting()).noquote() << QStringLiteral("Started: %1 (%2) via %3")
                                               .arg(AppLog::privateValue(title), rawValue(type),
                                                    appBundleID.value_or(QStringLiteral("voice")));
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("meeting"), QStringLiteral("meeting started"));
    const QString typeRaw = rawValue(type);
    configureCrashReportScope([&typeRaw](CrashScope& scope) {
        setCrashReportContext(scope, QVariantMap{{QStringLiteral("type"), typeRaw}}, QStringLiteral("meeting"));
    });
}

void MeetingDetectionService::endMeeting() {
    if (!currentMeeting_ || !meetingStartTime_) return;
    const std::shared_ptr<Meeting> meeting = currentMeeting_;
    const auto& bindings = MeetingBindings::shared();

    if (bindings.speech) {
        bindings.speech->forceFlush();
    } else {
        qCInfo(AppLog::meeting()) << "No speech detection bound; nothing to flush";
    }

    const QDateTime endTime = Clock::shared()->now();
    const double duration = secondsBetween(*meetingStartTime_, endTime);
    lastMeetingEnd_ = endTime;
    meeting->setEndTime(endTime);
    meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::processing));
    const auto context = bindings.modelContext;

    if (duration < kShortMeetingSeconds && !startedManually_) {
        if (context) {
            context->remove(meeting);
            if (auto saved = context->save(); !saved) {
                qCCritical(AppLog::meeting()).noquote()
                    << QStringLiteral("Save failed after discard: %1").arg(saved.error().description());
            }
        }
        qCInfo(AppLog::meeting()).noquote() << QStringLiteral("Too short (%1 s) — discarded (auto-detected)")
                                                   .arg(static_cast<qint64>(duration));
    } else {
        if (context) {
            if (auto saved = context->save(); !saved) {
                qCCritical(AppLog::meeting()).noquote()
                    << QStringLiteral("Save failed in endMeeting: %1").arg(saved.error().description());
                reportError(reportableStoreError(saved.error()), QStringLiteral("meeting.save"),
                            QVariantMap{{QStringLiteral("phase"), QStringLiteral("end")}});
            }
        }
        const auto transcriptCount = static_cast<qint64>(meeting->transcripts().size());
        qCInfo(AppLog::meeting()).noquote() << QStringLiteral("Ended: %1 (%2 s, %3 transcripts)")
                                                   .arg(AppLog::privateValue(meeting->title()))
                                                   .arg(static_cast<qint64>(duration))
                                                   .arg(transcriptCount);
        addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("meeting"),
                      endedBreadcrumbMessage(duration, transcriptCount));
        const QUuid id = meeting->id();
        QPointer<MeetingDetectionService> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, id] {
                if (self) self->processEndedMeeting(id);
            },
            Qt::QueuedConnection);
    }

    setIsInMeeting(false);
    setMeetingStartTime(std::nullopt);
    setCurrentMeetingApp(std::nullopt);
    setCurrentMeeting(nullptr);
    lastCalendarEventID_.reset();
    startedManually_ = false;
}

void MeetingDetectionService::startManualMeeting() {
    if (isInMeeting_) return;
    startedManually_ = true;
    startMeeting(QStringLiteral("Conversation"), MeetingType::conversation, std::nullopt, std::nullopt);
}

void MeetingDetectionService::autoTitleConversation(Meeting& meeting) {
    quorix::autoTitleConversation(meeting);
}

QString MeetingDetectionService::endedBreadcrumbMessage(double durationSeconds, qint64 transcriptCount) {
    const auto rounded = static_cast<qint64>(std::round(durationSeconds / 10.0)) * 10;
    return QStringLiteral("meeting ended (%1s, %2 transcripts)").arg(rounded).arg(transcriptCount);
}

void MeetingDetectionService::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void MeetingDetectionService::setIsInMeeting(bool value) {
    if (isInMeeting_ == value) return;
    isInMeeting_ = value;
    emit isInMeetingChanged();
}

void MeetingDetectionService::setCurrentMeetingApp(const std::optional<QString>& value) {
    if (currentMeetingApp_ == value) return;
    currentMeetingApp_ = value;
    emit currentMeetingAppChanged();
}

void MeetingDetectionService::setMeetingStartTime(const std::optional<QDateTime>& value) {
    if (meetingStartTime_ == value) return;
    meetingStartTime_ = value;
    emit meetingStartTimeChanged();
}

void MeetingDetectionService::setCurrentMeeting(const std::shared_ptr<Meeting>& value) {
    if (currentMeeting_ == value) return;
    currentMeeting_ = value;
    emit currentMeetingChanged();
}

void MeetingDetectionService::setActiveVideoApps(const QSet<QString>& value) {
    if (activeVideoApps_ == value) return;
    activeVideoApps_ = value;
    emit activeVideoAppsChanged();
}

}  // namespace quorix
