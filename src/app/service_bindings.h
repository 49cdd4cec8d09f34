#pragma once

#include "account/session_restore_outcome.h"
#include "app/status_menu_model.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace quorix {

class Meeting;

// What the capture service says after its start.
struct CaptureStartReport {
    bool isRecording = false;
    std::optional<QString> errorMessage;
};

// Reads the state behind the menu-bar symbol and the menu from the services, and says when any
// of it changed. hasStartedServices is the delegate's own and is filled in by it.
class StatusSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual StatusSnapshot read() const = 0;

signals:
    void changed();
};

// How the delegate reaches each service. Every member is bound to its service where that service
// is part of the build; an empty member keeps its place in the start chain, the launch or the
// termination sequence and is skipped there with a log line.
struct ServiceBindings {
    std::shared_ptr<StatusSource> status;

    // Launch.
    std::function<void()> connectServices;                                  // wiring between the services
    std::function<void()> destroyOrphanAggregates;                          // system-audio tap
    std::function<void()> installContextFiles;                              // context files
    // Account: whether a backend is configured, whether an earlier sign-in left a session on this
    // computer (read off the main thread), and the session restore. Without a configured backend
    // the launch starts the services as for a restored session; with a stored session it starts
    // them before the restore, which may wait on the network.
    std::function<bool()> accountServiceConfigured;
    std::function<QCoro::Task<bool>()> hasStoredSession;
    std::function<QCoro::Task<SessionRestoreOutcome>()> restoreSession;
    std::function<void()> startOfflineRecovery;

    // The start chain, in its order.
    std::function<QCoro::Task<bool>()> requestMicrophonePermission;         // capture
    std::function<QCoro::Task<CaptureStartReport>()> startCapture;          // capture
    std::function<QCoro::Task<>()> refreshCalendar;                         // calendar: started, not awaited
    std::function<void()> closeOrphanedMeetings;                            // meeting detection
    std::function<void()> scheduleMeetingDetection;                         // meeting detection: 5-s poll timer
    std::function<QCoro::Task<>()> protectUntranscribedSegments;            // audio recovery
    std::function<void()> startAudioCleanup;                                // audio maintenance
    std::function<void()> startMetrics;                                     // metrics
    std::function<void()> startPrivacy;                                     // privacy
    std::function<void()> startPipelineHealth;                              // pipeline health
    std::function<void()> startRecoveryPassIfIdle;                          // audio recovery

    // Termination, in its order (the delegate stops its own icon pulse right after capture).
    std::function<void()> stopHangWatchdog;                                 // crash reporting: the quit may hold the main thread
    std::function<void()> stopCapture;                                      // capture, and its worker threads
    std::function<void()> stopSpeakerAttribution;                           // attribution pass, its diarization, voice-print renewal
    std::function<void()> stopTranscription;                                // transcription: cancel and await inference, bounded
    std::function<void()> stopMetricsTimer;                                 // metrics
    std::function<void()> logMetricsSummary;                                // metrics
    std::function<void()> stopPrivacy;                                      // privacy: timer, observers, hours
    std::function<void()> stopPipelineHealth;                               // pipeline health
    std::function<void()> finishTokenWrites;                                // account, integrations: queued keyring writes, bounded

    // Menu actions.
    std::function<void()> pauseRecording;                                   // privacy, manual pause
    std::function<void()> resumeRecording;                                  // privacy, manual resume
    std::function<void()> checkForUpdates;                                  // software updates

    // The windows' views. Each returns the view to host, or null for an empty window.
    std::function<QWidget*()> makeMainView;
    std::function<QWidget*(std::function<void()> onComplete)> makeSignInView;
    std::function<QWidget*(std::shared_ptr<Meeting> meeting, std::function<void()> onComplete)>
        makeSpeakerConfirmationView;

    // The names (as steps() gives them) of the members left empty on purpose because their
    // service is not built yet; the launch logs them once.
    QStringList notBuiltYet;

    // Every member above but status and notBuiltYet, by its name, with whether it is bound.
    struct Step {
        QString name;
        bool bound = false;
    };
    std::vector<Step> steps() const;
};

// The bindings of the services this build contains; every member it leaves empty is named in
// notBuiltYet.
ServiceBindings liveServiceBindings();

}  // namespace quorix
