#pragma once

#include "supervision/hours_accumulator.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace quorix {

class ModelContext;
class SleepWakeMonitor;

// What the privacy service reaches of the rest of the application; the app binds each member.
// All are called on the main thread.
struct PrivacyCollaborators {
    std::function<void(bool preservingHeardAudio)> stopCapture;
    // Starts capture; does not wait for it.
    std::function<void()> startCapture;
    // The store's main context, or null while there is none.
    std::function<std::shared_ptr<ModelContext>()> modelContext;
    // The folder of the segment files.
    std::function<QString()> audioDirectory;
    // Deletes a statement's voice snippet; the error's description when it could not be deleted.
    std::function<std::optional<QString>(const QString& relativePath)> deleteSnippet;
    // Drops speech that began after the cut-off and is not yet stored: detection's buffered speech
    // (without flushing it), queued or running transcription chunks, whose rows are never saved,
    // and the chunks a running recovery pass holds.
    std::function<void(const QDateTime& cutoff)> discardSpeechAfter;
    // Wakes from sleep; may be null.
    SleepWakeMonitor* sleepWake = nullptr;
};

// Decides whether recording is paused and why: by the user's hand (remembered across launches) or
// outside the configured work hours, and counts the hours recorded today. Also deletes the last
// minutes of recordings on request. One process-wide instance on the main thread; time comes from
// Clock::shared() and the 30-second work-hours check is checkWorkHours() (a timer calls it).
class PrivacyService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(double hoursRecordedToday READ hoursRecordedToday NOTIFY hoursChanged)

public:
    enum class PauseReason { manual, workHours };
    static QString reasonName(PauseReason reason);

    static constexpr int kWorkHoursCheckMs = 30'000;

    static PrivacyService& shared();

    explicit PrivacyService(QObject* parent = nullptr);
    void setCollaborators(PrivacyCollaborators collaborators);

    // Start-up: observers, the stored manual pause, the work-hours timer, a first fold and check.
    void start();
    void pause(PauseReason reason);
    void resume(PauseReason reason);
    // The tray's and the settings page's toggle: resume by hand when paused, else pause by hand.
    void toggleManualPause();
    void deleteLastMinutes(int minutes);

    void installObservers();
    void removeObservers();
    void persistManualPause();
    void restoreManualPause();
    void evaluateWorkHours();
    void updateHoursAccumulator(const QDateTime& now);
    // One run of the work-hours check: fold the hours, then evaluate.
    void checkWorkHours();
    // Quit: stops the timer and the observers and folds the hours up to now.
    void stop();

    // Whether the manual pause stored by an earlier run is set (read before capture starts).
    static bool storedManualPause();

    bool isPaused() const { return isPaused_; }
    std::optional<PauseReason> pauseReason() const { return pauseReason_; }
    bool manualOverride() const { return manualOverride_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const HoursAccumulator& hoursAccumulator() const { return hoursAccumulator_; }
    const std::optional<QDateTime>& recordingStartedAt() const { return recordingStartedAt_; }
    double hoursRecordedToday() const;
    bool hasWorkHoursTimer() const { return workHoursTimer_ != nullptr; }

signals:
    void isPausedChanged();
    void errorMessageChanged();
    // The accumulator or the open stretch changed (fold, pause, resume).
    void hoursChanged();

private:
    void setPaused(bool paused, std::optional<PauseReason> reason);
    void setErrorMessage(const QString& message);
    int deleteStatementsAfter(const QDateTime& cutoff, int minutes);
    void deleteSegmentsAfter(const QDateTime& cutoff, int minutes);

    PrivacyCollaborators collaborators_;
    bool isPaused_ = false;
    std::optional<PauseReason> pauseReason_;
    std::optional<QString> errorMessage_;
    std::unique_ptr<QTimer> workHoursTimer_;
    QMetaObject::Connection wakeObserver_;
    QMetaObject::Connection becomeActiveObserver_;
    std::optional<QDateTime> recordingStartedAt_;
    HoursAccumulator hoursAccumulator_;
    bool manualOverride_ = false;
};

}  // namespace quorix
