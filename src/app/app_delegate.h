#pragma once

#include "app/service_bindings.h"
#include "app/status_menu_model.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace quorix {

class DelegateWindow;
class Meeting;

// Owns everything the user sees outside the views: the menu-bar (tray) item with its symbol and
// menu, and the windows "main", "signin" and "speaker-confirm". Also runs the launch, the start
// chain of the services and the termination sequence. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kMainWindow = "main";
    static constexpr const char* kSignInWindow = "signin";
    static constexpr const char* kSpeakerConfirmWindow = "speaker-confirm";
    static constexpr int kPulseIntervalMs = 800;

    explicit AppDelegate(ServiceBindings bindings, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of the running application (the one QuorixApp created), or null.
    static AppDelegate* current();
    void makeCurrent();

    // Launch: nothing at all under a test harness; otherwise the tray item, the launch clean-ups,
    // the sign-in notification and the session restore that starts the services (with a session
    // stored by an earlier sign-in they start first and the restore follows).
    void applicationDidFinishLaunching(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // Re-open: opens the main window when none is visible; always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Quit: stops the hang watchdog, capture, the pulse, transcription, metrics, privacy and
    // health, in that order.
    void applicationWillTerminate();

    void setupStatusItem();
    void updateStatusIcon();
    void menuNeedsUpdate();
    void openMainApp();
    void toggleRecording();
    void menuCheckForUpdates();
    void showSignInWindow();
    // Refused while a meeting is in progress; replaces an open confirmation window.
    void showSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting);
    void closeSpeakerConfirmation();
    void completeSignIn();
    void windowWillClose(QWidget* window);
    // Tells the user something they must see (a store set aside at launch): a window-modal box
    // over the main window, at once when it is open or as soon as it opens, so no window of ours
    // covers it. Until the user presses OK it comes back with every new main window.
    void showNoticeOverMainWindow(const QString& text);

    // Marks the services as started, starts the symbol's observation once, and runs the start
    // chain once per process.
    void startServices();
    // The start chain: each step finishes before the next begins, but the calendar refresh,
    // which is only started (it may wait on the network).
    QCoro::Task<> requestPermissionsAndStart();
    // One tick of the icon pulse (the 0.8-s timer calls it).
    void pulseTick();

    // State, for the windows' views and for tests.
    bool hasStartedServices() const { return hasStartedServices_; }
    bool menuBarObservationStarted() const { return menuBarObservationStarted_; }
    bool isPulseRunning() const { return menuBarAnimationTimer_ != nullptr; }
    const QTimer* menuBarAnimationTimer() const { return menuBarAnimationTimer_; }
    bool menuBarIconFilled() const { return menuBarIconFilled_; }
    std::optional<StatusSymbol> shownSymbol() const { return shownSymbol_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* statusMenu() const { return menu_; }
    QWidget* window(const QString& key) const;
    QStringList windowKeys() const;
    bool isChainRunning() const { return chainRunning_; }

signals:
    // The start chain logged "All services started".
    void servicesStarted();

private:
    StatusSnapshot snapshot() const;
    void setStatusIcon(StatusSymbol symbol);
    void startIconPulse();
    void stopIconPulse();
    void startObservation();
    QCoro::Task<> restoreSessionAndStart();
    DelegateWindow* makeWindow(const QString& key, QWidget* view);
    void front(DelegateWindow* window);
    void noteMinimisedInsteadOfClosing();
    void closeWindow(const QString& key);
    void noteTrayUnavailable();
    void showPendingNotices();

    ServiceBindings bindings_;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* menu_ = nullptr;
    QMap<QString, QPointer<DelegateWindow>> windows_;
    QTimer* menuBarAnimationTimer_ = nullptr;
    bool menuBarIconFilled_ = false;
    bool menuBarObservationStarted_ = false;
    bool hasStartedServices_ = false;
    bool chainStarted_ = false;
    bool chainRunning_ = false;
    bool trayUnavailableNoted_ = false;
    bool minimiseNoticeShown_ = false;
    std::optional<StatusSymbol> shownSymbol_;
    struct Notice {
        QString text;
        QPointer<QWidget> box;  // while shown
    };
    std::vector<Notice> notices_;
};

}  // namespace quorix
