#pragma once

#include "platform/updates/update_feed_client.h"

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorix {

// What one update check came to.
struct UpdateCheckOutcome {
    // noFeed: this build names no update feed, so there is nothing to check (not a failure).
    enum class Kind { updateAvailable, upToDate, failed, noFeed };
    Kind kind = Kind::failed;
    QString currentVersion;
    QString newestVersion;                   // available and up to date
    std::optional<QUrl> releaseNotes;        // available only; always https
    QString errorMessage;                    // failed only
};

// The software-update check: reads the update feed (SettingsKeys::updateFeedURL, https only) and
// compares its newest version with this build's. It never downloads or runs anything; a newer
// version is only announced, with its release notes. One process-wide instance (shared()), main
// thread only.
//
// updateAvailable means "a check could start now" (none is running), not that an update was
// found. It reads false until 10 seconds after creation (tick(), driven by a timer and the shared
// Clock) or until the last-check time first changes, and is refreshed at those moments only.
class UpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    static UpdateManager& shared();

    // currentVersion: this build's version ("0.0.0" when the build was given none).
    explicit UpdateManager(QString currentVersion, QObject* parent = nullptr);

    bool updateAvailable() const { return updateAvailable_; }
    bool isChecking() const { return checking_; }
    // When the feed was last read successfully (kept in the settings), or nothing.
    std::optional<QDateTime> lastCheckTime() const;

    // The step the 10-second timer runs: once 10 s have passed since creation, reads whether a
    // check could start into updateAvailable (once).
    void tick();

    // Runs one check without showing anything.
    QCoro::Task<UpdateCheckOutcome> check();
    // The menu's and the About page's "Check for Updates": brings the application to the front,
    // checks and shows the outcome in a window of its own. One check at a time: a press while one
    // runs only brings the application forward; a new outcome replaces the last one's window.
    void checkForUpdates();

    void setAdditionalCaCertificates(const QList<QSslCertificate>& certificates);
    // What brings the application to the front (default: raise and activate the visible windows).
    void setBringToFront(std::function<void()> bringToFront) { bringToFront_ = std::move(bringToFront); }

    static constexpr int initialRefreshSeconds = 10;

signals:
    void updateAvailableChanged();
    void lastCheckTimeChanged();
    void checkFinished(const quorix::UpdateCheckOutcome& outcome);

private:
    void refreshAvailability();
    void setChecking(bool checking);

    QString currentVersion_;
    UpdateFeedClient client_;
    QDateTime createdAt_;
    QTimer initialRefresh_;
    bool initialRefreshDone_ = false;
    bool updateAvailable_ = false;
    bool checking_ = false;
    bool pressedCheckRunning_ = false;
    QPointer<QMessageBox> outcomeWindow_;
    std::function<void()> bringToFront_;
};

// The window that shows a check's outcome: its title and text, and whether it offers the notes.
struct UpdateOutcomeText {
    QString title;
    QString text;
};
UpdateOutcomeText updateOutcomeText(const UpdateCheckOutcome& outcome);

}  // namespace quorix
