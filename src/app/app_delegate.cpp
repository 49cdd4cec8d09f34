/*
 * Carries the application from launch to quit by calling steps held in the service bindings, and
 * logs a skipped step where most of the optional ones are empty. Launch sets up the tray item and
 * then restores the session, whose outcome leads either to the services and the main window or to
 * the sign-in window. Starting the services sets flags at once and queues the start chain for a
 * later turn of the event loop. Status changes flow through a snapshot into the tray symbol, and
 * opening the menu rebuilds its rows from a new one. Windows are kept by key in one map of weak
 * pointers, which the opening, closing and notice code share.
 */
#include "app/app_delegate.h"

#include "core/app_log.h"
#include "core/app_notifications.h"
#include "core/app_settings.h"
#include "app/application_exit.h"
#include "app/delegate_window.h"
#include "shell/app_lock_gate.h"
#include "shell/app_lock_service.h"
#include "core/settings_keys.h"
#include "core/test_harness.h"
#include "app/tray_symbols.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

namespace quorix {

namespace {

// Returns a reference to the stored pointer, so makeCurrent and the destructor assign through the
// same call that current reads. The pointer does not own the delegate, and a later makeCurrent
// simply replaces the earlier one.
AppDelegate*& currentDelegate() {
    static AppDelegate* delegate = nullptr;
    return delegate;
}

// A step whose service is not part of this build keeps its place and is only logged.
void logSkipped(const char* step, const char* service) {
    // noquote keeps the log stream from putting quotation marks around the QString. With "starting
    // capture" and "capture" the line reads "Skipping starting capture: no capture service in this
    // build".
    qCInfo(AppLog::app()).noquote()
        << QStringLiteral("Skipping %1: no %2 service in this build").arg(QLatin1String(step), QLatin1String(service));
}

// Runs a bound step, or logs that its service is missing.
void runStep(const std::function<void()>& step, const char* name, const char* service) {
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (step) {
        step();
    } else {
        logSkipped(name, service);
    }
}

// The palette is read on each call, so separators and icons take the current text colour whenever
// the menu is rebuilt.
QColor menuSymbolColor() {
    return QApplication::palette().color(QPalette::WindowText);
}

// Menu separators in the text colour at a quarter strength: the style's own separator is a shade
// of the menu's background, which disappears on a black (dark) one.
QString menuStyleSheet() {
    // Alpha runs to 255, so 64 is about a quarter. White text, for instance, gives rgba(255, 255,
    // 255, 64).
    const QColor ink = menuSymbolColor();
    return QStringLiteral("QMenu::separator { height: 1px; margin: 4px 10px; background: rgba(%1, %2, %3, 64); }")
        .arg(ink.red())
        .arg(ink.green())
        .arg(ink.blue());
}

}  // namespace

AppDelegate::AppDelegate(ServiceBindings bindings, QObject* parent) : QObject(parent), bindings_(std::move(bindings)) {}

// The current pointer is cleared only if it still names this delegate, so destroying an older one
// leaves its successor registered. Windows and the menu were created without a QObject parent here
// and have to be deleted by hand, while the tray item is a child and goes with the base class. A
// window that is already gone reads as null from its QPointer, and deleting null does nothing.
AppDelegate::~AppDelegate() {
    if (currentDelegate() == this) {
        currentDelegate() = nullptr;
    }
    for (const auto& window : std::as_const(windows_)) {
        delete window.data();
    }
    delete menu_;
}

AppDelegate* AppDelegate::current() {
    return currentDelegate();
}

void AppDelegate::makeCurrent() {
    currentDelegate() = this;
}

// Gives null both for an unknown key and for a window that was destroyed while its entry stayed in
// the map.
QWidget* AppDelegate::window(const QString& key) const {
    return windows_.value(key).data();
}

QStringList AppDelegate::windowKeys() const {
    return windows_.keys();
}

// The status source supplies the state, but whether services have started is known here, so that
// field is overwritten on every read. Without a source the rest keeps its default values.
StatusSnapshot AppDelegate::snapshot() const {
    StatusSnapshot state = bindings_.status ? bindings_.status->read() : StatusSnapshot{};
    state.hasStartedServices = hasStartedServices_;
    return state;
}

// Launch and termination

void AppDelegate::applicationDidFinishLaunching(const QProcessEnvironment& environment) {
    if (!isOutsideTestHarness(environment)) {
        return;
    }
    if (!bindings_.notBuiltYet.isEmpty()) {
        qCInfo(AppLog::app()).noquote() << QStringLiteral("Not in this build yet: %1").arg(bindings_.notBuiltYet.join(u", "));
    }
    // Connecting the services comes before the tray item, the clean-up steps and the session
    // restore.
    if (bindings_.connectServices) {
        bindings_.connectServices();
    }
    setupStatusItem();
    runStep(bindings_.destroyOrphanAggregates, "removing left-over system-audio devices", "system-audio tap");
    runStep(bindings_.installContextFiles, "installing the default context files", "context files");
    // Connected before the restore begins, so a sign-in request raised during it is received. The
    // queued connection opens the window from the event loop, not inside the emitter's call.
    connect(&AppNotifications::shared(), &AppNotifications::signInRequired, this,
            [self = QPointer<AppDelegate>(this)] {
                if (self) self->showSignInWindow();
            },
            Qt::QueuedConnection);
    // The returned task is dropped on purpose: a QCoro task starts running at once and goes on
    // after its handle is destroyed.
    restoreSessionAndStart();
}

// Each co_await can return after the delegate has been destroyed, so self is tested before any
// member is touched again. Everything up to the first suspension runs directly inside the caller.
QCoro::Task<> AppDelegate::restoreSessionAndStart() {
    QPointer<AppDelegate> self(this);
    const bool configured = bindings_.accountServiceConfigured && bindings_.accountServiceConfigured();
    if (!configured || !bindings_.restoreSession) {
        // A fresh install has no backend: recording must not wait for a sign-in that cannot happen.
        qCInfo(AppLog::app()) << "No account service configured — services start as for a restored session";
        startServices();
        openMainApp();
        co_return;
    }
    // Recording never waits on the network: a user who signed in on this computer before records
    // at once, and the restore (which may wait on a stalled backend) follows in the background.
    // Without a stored session the restore asks nothing of the network and the sign-in comes first.
    bool storedSession = false;
    // The callable is copied into this frame because a coroutine lambda keeps its captures in the
    // callable itself, which must outlive the suspension. The restore below does the same.
    if (bindings_.hasStoredSession) {
        const auto lookup = bindings_.hasStoredSession;
        auto looking = lookup();
        storedSession = co_await looking;
        if (!self) {
            co_return;
        }
    }
    // startServices must come before openMainApp, which shows the sign-in window as long as the
    // services are not marked as started.
    if (storedSession) {
        qCInfo(AppLog::app()) << "Stored session found — services start, the session is restored in the background";
        startServices();
        openMainApp();
    }
    const auto restore = bindings_.restoreSession;
    auto restoring = restore();
    const SessionRestoreOutcome outcome = co_await restoring;
    if (!self) {
        co_return;
    }
    switch (outcome) {
    case SessionRestoreOutcome::restored:
        // With a stored session both calls were already made above. Repeating openMainApp after a
        // slow restore would pull the main window to the front while the user is doing something
        // else.
        if (!storedSession) {
            startServices();
            openMainApp();
        }
        break;
    case SessionRestoreOutcome::offlineWithTokens:
        qCInfo(AppLog::app())
            << "Launching offline with stored tokens — services start, auth reconnects in background";
        if (!storedSession) {
            startServices();
            openMainApp();
        }
        // Runs whether or not the services were started just above. As startServices only queues
        // the chain, the recovery is called before the chain's first step when both happen here.
        runStep(bindings_.startOfflineRecovery, "offline sign-in recovery", "account");
        break;
    case SessionRestoreOutcome::unknown:
    case SessionRestoreOutcome::signedOut:
        // Services that already record keep recording (a meeting may be under way); the user is
        // asked to sign in again for the account's features.
        showSignInWindow();
        break;
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // Before the services have started, this leads to the sign-in window through openMainApp.
    if (!hasVisibleWindows) {
        openMainApp();
    }
    return true;
}

void AppDelegate::applicationWillTerminate() {
    // The steps are plain calls, so each returns before the next begins, and a missing one is
    // logged without stopping the rest. The metrics timer is stopped before the summary is
    // written, and the token writes are finished last.
    runStep(bindings_.stopHangWatchdog, "stopping the hang watchdog", "crash reporting");
    runStep(bindings_.stopCapture, "stopping capture", "capture");
    stopIconPulse();
    runStep(bindings_.stopSpeakerAttribution, "stopping speaker attribution", "speaker attribution");
    runStep(bindings_.stopTranscription, "stopping transcription", "transcription");
    runStep(bindings_.stopMetricsTimer, "stopping the metrics timer", "metrics");
    runStep(bindings_.logMetricsSummary, "the metrics session summary", "metrics");
    runStep(bindings_.stopPrivacy, "stopping privacy", "privacy");
    runStep(bindings_.stopPipelineHealth, "stopping pipeline health", "pipeline health");
    runStep(bindings_.finishTokenWrites, "finishing the token writes", "account");
}

// Start of the services

void AppDelegate::startServices() {
    // Set before anything else, because callers go on to openMainApp in the same turn and it tests
    // this flag.
    hasStartedServices_ = true;
    // Guarded separately from the chain: a second connection to the status source would run
    // updateStatusIcon twice for each change.
    if (!menuBarObservationStarted_) {
        menuBarObservationStarted_ = true;
        startObservation();
    }
    // A second sign-in must not run the chain again: it would close the meeting in progress as an
    // orphan and stack a second set of timers on every service.
    if (chainStarted_) {
        qCInfo(AppLog::app()) << "Services already started; the start chain does not run again";
        return;
    }
    chainStarted_ = true;
    // Already true while the chain is only queued, so isChainRunning covers the gap until its
    // first step. The queued call has this object as its context, and Qt drops it if the delegate
    // is destroyed first.
    chainRunning_ = true;
    // The chain runs as a task of its own on a later turn of the event loop, after whatever the
    // caller does next (opening the main window, the offline sign-in recovery).
    QMetaObject::invokeMethod(
        this,
        [this] {
            qCInfo(AppLog::app()) << "Starting services...";
            requestPermissionsAndStart();
        },
        Qt::QueuedConnection);
}

void AppDelegate::startObservation() {
    // Drawn once by hand, since the changed signal reports only later changes and the tray would
    // otherwise keep its initial symbol.
    updateStatusIcon();
    if (bindings_.status) {
        connect(bindings_.status.get(), &StatusSource::changed, this, &AppDelegate::updateStatusIcon,
                Qt::QueuedConnection);
    }
}

// After the first suspension the delegate may be gone, yet the chain carries on from its own copy
// of the bindings. For that reason the steps use no member, and self is tested only at the end.
QCoro::Task<> AppDelegate::requestPermissionsAndStart() {
    QPointer<AppDelegate> self(this);
    // The bindings live in this frame so that a step never outlives what it calls.
    const ServiceBindings bindings = bindings_;
    chainRunning_ = true;

    // Has three states: empty when there is nothing to ask, false when access was denied, true
    // when it was granted. Capture starts only on true; false is logged as critical and empty as a
    // skipped step. In all three cases the chain goes on to the steps below.
    std::optional<bool> granted;
    if (bindings.requestMicrophonePermission) {
        auto asking = bindings.requestMicrophonePermission();
        granted = co_await asking;
        qCInfo(AppLog::app()).noquote()
            << QStringLiteral("Microphone permission: %1").arg(*granted ? QStringLiteral("granted") : QStringLiteral("DENIED"));
    } else {
        logSkipped("the microphone permission", "capture");
    }

    if (granted.value_or(false)) {
        if (bindings.startCapture) {
            auto starting = bindings.startCapture();
            const CaptureStartReport report = co_await starting;
            qCInfo(AppLog::app()).noquote()
                << QStringLiteral("Audio capture started (recording: %1)").arg(report.isRecording ? 1 : 0);
            // Checked independently of isRecording, so an error is logged even when the report
            // says that recording runs.
            if (report.errorMessage && !report.errorMessage->isEmpty()) {
                qCCritical(AppLog::app()).noquote() << QStringLiteral("Audio error: %1").arg(*report.errorMessage);
            }
        } else {
            logSkipped("starting capture", "capture");
        }
    } else if (granted) {
        qCCritical(AppLog::app()) << "Skipping audio capture — no microphone permission";
    } else {
        logSkipped("starting capture", "capture");
    }

    // The refresh may wait on the network for minutes: it runs on its own, and meeting detection
    // takes its events from the calendar service whenever they arrive.
    if (bindings.refreshCalendar) {
        // The callable lives until its refresh ends (the chain may end first).
        auto refresh = std::make_shared<std::function<QCoro::Task<>()>>(bindings.refreshCalendar);
        (*refresh)().then([refresh] {});
    } else {
        logSkipped("the calendar refresh", "calendar");
    }

    // Orphans are closed before detection is scheduled; the other way round, a meeting that
    // detection had just opened could be taken for an orphan.
    runStep(bindings.closeOrphanedMeetings, "closing orphaned meetings", "meeting detection");
    runStep(bindings.scheduleMeetingDetection, "scheduling meeting detection", "meeting detection");

    // Awaited, so that audio maintenance below does not begin while the protection is still under
    // way.
    if (bindings.protectUntranscribedSegments) {
        auto protecting = bindings.protectUntranscribedSegments();
        co_await protecting;
    } else {
        logSkipped("protecting untranscribed segments", "audio recovery");
    }

    runStep(bindings.startAudioCleanup, "starting audio maintenance", "audio maintenance");
    runStep(bindings.startMetrics, "starting metrics", "metrics");
    runStep(bindings.startPrivacy, "starting privacy", "privacy");
    runStep(bindings.startPipelineHealth, "starting pipeline health", "pipeline health");
    runStep(bindings.startRecoveryPassIfIdle, "starting the recovery pass", "audio recovery");

    qCInfo(AppLog::app()) << "All services started";
    // The flag is cleared before the signal, so a slot that asks isChainRunning gets false.
    if (self) {
        self->chainRunning_ = false;
        emit self->servicesStarted();
    }
}

// Menu-bar item

void AppDelegate::setupStatusItem() {
    // Built once; a later call only resets the symbol and shows the item again. The menu stays
    // owned by this class because setContextMenu does not take ownership.
    if (statusItem_ == nullptr) {
        statusItem_ = new QSystemTrayIcon(this);
        menu_ = new QMenu();
        // Rows are built at each opening, so they reflect the state at that moment and need no
        // updating in between.
        connect(menu_, &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
        statusItem_->setContextMenu(menu_);
        // A left click opens the same menu, as a menu-bar item does.
        connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && menu_ != nullptr) {
                menu_->popup(QCursor::pos());
            }
        });
    }
    // The icon is set before show, as Qt warns about a tray item shown without one. This symbol
    // stays until startObservation draws the real state.
    setStatusIcon(StatusSymbol::stopCircle);
    statusItem_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        noteTrayUnavailable();
    }
}

void AppDelegate::noteTrayUnavailable() {
    if (trayUnavailableNoted_) {
        return;
    }
    trayUnavailableNoted_ = true;
    qCWarning(AppLog::app()) << "No system tray on this desktop; closing the main window minimises it instead";
    // Covers a main window that is already open; one made later reads the flag in makeWindow.
    if (DelegateWindow* main = windows_.value(QString::fromLatin1(kMainWindow)).data()) {
        main->setMinimisesOnClose(true);
    }
}

void AppDelegate::noteMinimisedInsteadOfClosing() {
    // Shown once per process, however often the main window is closed. The box is non-modal and
    // has no parent, so it blocks nothing and deletes itself when closed.
    if (minimiseNoticeShown_) {
        return;
    }
    minimiseNoticeShown_ = true;
    auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorix"),
                                   QStringLiteral("Quorix keeps recording. Your desktop shows no tray icons, so closing "
                                                  "the window minimises it instead. To stop Quorix, press Ctrl+Q in "
                                                  "its window."),
                                   QMessageBox::Ok);
    notice->setTextFormat(Qt::PlainText);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->show();
}

// Does nothing before the tray item exists, and shownSymbol_ then stays as it was. The symbol is
// remembered next to the icon so that shownSymbol can report it.
void AppDelegate::setStatusIcon(StatusSymbol symbol) {
    if (statusItem_ == nullptr) {
        return;
    }
    statusItem_->setIcon(TraySymbols::trayIcon(symbol));
    statusItem_->setToolTip(QStringLiteral("Quorix"));
    shownSymbol_ = symbol;
}

void AppDelegate::updateStatusIcon() {
    const StatusIconChoice choice = chooseStatusIcon(snapshot());
    // While pulsing, the timer picks the symbols and choice.symbol is not used. Otherwise the
    // pulse has to end first, or its next tick would paint over the symbol set here.
    if (choice.pulse) {
        startIconPulse();
        return;
    }
    stopIconPulse();
    setStatusIcon(choice.symbol);
}

void AppDelegate::startIconPulse() {
    // A non-null timer means the pulse is running. Leaving it alone keeps the rhythm: if each
    // status change restarted it, changes closer together than 800 ms would keep it from ever
    // ticking.
    if (menuBarAnimationTimer_ != nullptr) {
        return;
    }
    menuBarAnimationTimer_ = new QTimer(this);
    menuBarAnimationTimer_->setInterval(kPulseIntervalMs);
    connect(menuBarAnimationTimer_, &QTimer::timeout, this, &AppDelegate::pulseTick);
    menuBarAnimationTimer_->start();
}

void AppDelegate::stopIconPulse() {
    if (menuBarAnimationTimer_ != nullptr) {
        menuBarAnimationTimer_->stop();
        menuBarAnimationTimer_->deleteLater();
        menuBarAnimationTimer_ = nullptr;
    }
    // Reset even when no timer ran, so the next pulse begins with the filled symbol.
    menuBarIconFilled_ = false;
}

void AppDelegate::pulseTick() {
    // Flipped before drawing: from false, the tick at 800 ms shows the filled symbol, the one at
    // 1600 ms the outline, and so on. The previous icon stays until the first tick.
    menuBarIconFilled_ = !menuBarIconFilled_;
    setStatusIcon(menuBarIconFilled_ ? StatusSymbol::waveformCircleFill : StatusSymbol::waveformCircle);
}

void AppDelegate::menuNeedsUpdate() {
    if (menu_ == nullptr) {
        return;
    }
    // Clearing deletes the actions the menu owns and their connections with them, so a click
    // cannot fire handlers left from an earlier opening.
    menu_->clear();
    menu_->setStyleSheet(menuStyleSheet());
    updateStatusIcon();
    const QColor symbolColor = menuSymbolColor();
    for (const MenuRow& row : buildMenuRows(snapshot())) {
        if (row.isSeparator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(row.title);
        action->setEnabled(row.enabled);
        if (row.symbol) {
            action->setIcon(TraySymbols::icon(*row.symbol, symbolColor));
            action->setIconVisibleInMenu(true);
        }
        if (!row.keyEquivalent.isEmpty()) {
            // A key equivalent of "q" becomes "Ctrl+Q".
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + row.keyEquivalent.toUpper()));
            action->setShortcutVisibleInContextMenu(true);
        }
        switch (row.action) {
        case MenuAction::none:
            break;
        case MenuAction::openMainApp:
            connect(action, &QAction::triggered, this, &AppDelegate::openMainApp);
            break;
        case MenuAction::toggleRecording:
            connect(action, &QAction::triggered, this, &AppDelegate::toggleRecording);
            break;
        case MenuAction::checkForUpdates:
            connect(action, &QAction::triggered, this, &AppDelegate::menuCheckForUpdates);
            break;
        case MenuAction::quit:
            // Queued, so quitting starts from the event loop after the menu has finished handling
            // the click.
            connect(action, &QAction::triggered, qApp, &quitApplication, Qt::QueuedConnection);
            break;
        }
    }
}

void AppDelegate::toggleRecording() {
    // The state is read at the time of the click, not when the menu was built, so a pause that
    // changed in between is respected.
    if (snapshot().isPaused) {
        runStep(bindings_.resumeRecording, "resuming recording", "privacy");
    } else {
        runStep(bindings_.pauseRecording, "pausing recording", "privacy");
    }
}

void AppDelegate::menuCheckForUpdates() {
    runStep(bindings_.checkForUpdates, "the update check", "software update");
}

// Windows

DelegateWindow* AppDelegate::makeWindow(const QString& key, QWidget* view) {
    // Builds, registers, shows and raises a window. A view may be null when its binding is empty.
    // Inserting overwrites an entry with the same key without closing its window, so callers first
    // reuse or close an existing one.
    auto* window = new DelegateWindow(DelegateWindow::specFor(key), view);
    connect(window, &DelegateWindow::willClose, this, &AppDelegate::windowWillClose);
    connect(window, &DelegateWindow::quitRequested, qApp, &quitApplication, Qt::QueuedConnection);
    if (key == QLatin1String(kMainWindow)) {
        // Without a tray item the main window is the only way back to a running recorder.
        window->setMinimisesOnClose(trayUnavailableNoted_);
        connect(window, &DelegateWindow::minimisedInsteadOfClosing, this, &AppDelegate::noteMinimisedInsteadOfClosing);
    }
    windows_.insert(key, window);
    window->show();
    front(window);
    return window;
}

void AppDelegate::front(DelegateWindow* window) {
    window->bringToFront();
}

void AppDelegate::closeWindow(const QString& key) {
    // The entry leaves the map first and the signal is disconnected, so windowWillClose does not
    // handle the same window again. Deletion is deferred because this can be called from a
    // callback of the view inside that window, which still has to return.
    const QPointer<DelegateWindow> window = windows_.take(key);
    if (window) {
        disconnect(window, &DelegateWindow::willClose, this, &AppDelegate::windowWillClose);
        window->close();
        window->deleteLater();
    }
}

void AppDelegate::windowWillClose(QWidget* window) {
    // Handles a window that closes by itself. It is found by pointer because the signal carries no
    // key. The loop returns right after the erase, which invalidates the iterator, and deletion
    // waits because the window is still emitting its signal.
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it.value().data() == window) {
            windows_.erase(it);
            window->deleteLater();
            return;
        }
    }
}

void AppDelegate::openMainApp() {
    if (!hasStartedServices_) {
        showSignInWindow();
        return;
    }
    if (DelegateWindow* existing = windows_.value(QString::fromLatin1(kMainWindow)).data()) {
        front(existing);
    } else {
        makeWindow(QString::fromLatin1(kMainWindow), bindings_.makeMainView ? bindings_.makeMainView() : nullptr);
    }
    // Placed after both branches, so waiting notices appear over a new main window as well as one
    // already open.
    showPendingNotices();
}

void AppDelegate::showNoticeOverMainWindow(const QString& text) {
    // Queued first and shown second: without a main window the text simply waits in the list until
    // openMainApp runs.
    notices_.push_back(Notice{text, nullptr});
    showPendingNotices();
}

void AppDelegate::showPendingNotices() {
    DelegateWindow* main = windows_.value(QString::fromLatin1(kMainWindow)).data();
    if (main == nullptr) {
        return;
    }
    for (Notice& notice : notices_) {
        // Null means either never shown or destroyed along with its parent window, as QPointer
        // resets itself; both cases get a new box. A box that still exists is only raised again.
        if (notice.box == nullptr) {
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorix"), notice.text, QMessageBox::Ok, main);
            box->setObjectName(QStringLiteral("notice"));
            box->setTextFormat(Qt::PlainText);
            box->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->setWindowModality(Qt::WindowModal);
            box->setAttribute(Qt::WA_DeleteOnClose);
            // Answered: it is not shown again. A box that goes with its window comes back with the next one.
            connect(box, &QMessageBox::finished, this, [this, box] {
                std::erase_if(notices_, [box](const Notice& shown) { return shown.box.data() == box; });
            });
            notice.box = box;
        }
        // Over the main window even where no window manager keeps it there.
        notice.box->show();
        notice.box->raise();
        notice.box->activateWindow();
    }
}

void AppDelegate::showSignInWindow() {
    // At most one sign-in window is open at a time; another request raises it and keeps what the
    // user has entered.
    if (DelegateWindow* existing = windows_.value(QString::fromLatin1(kSignInWindow)).data()) {
        front(existing);
        return;
    }
    QPointer<AppDelegate> self(this);
    QWidget* view = bindings_.makeSignInView ? bindings_.makeSignInView([self] {
        if (self) self->completeSignIn();
    })
                                             : nullptr;
    makeWindow(QString::fromLatin1(kSignInWindow), view);
}

void AppDelegate::showSpeakerConfirmation(const std::shared_ptr<Meeting>& meeting) {
    if (snapshot().isInMeeting) {
        return;
    }
    if (!bindings_.makeSpeakerConfirmationView) {
        // An empty prompt after every meeting would only be in the way.
        logSkipped("the speaker confirmation window", "people");
        return;
    }
    // The earlier window is closed before the new view is made, so its key is free when makeWindow
    // registers the replacement.
    closeWindow(QString::fromLatin1(kSpeakerConfirmWindow));
    QPointer<AppDelegate> self(this);
    QWidget* view = bindings_.makeSpeakerConfirmationView(meeting, [self] {
        if (self) self->closeSpeakerConfirmation();
    });
    // It shows statements and plays their audio: covered while the app is locked.
    if (view != nullptr) {
        // The gate takes the view's place as the window's content. A null view is left unwrapped.
        view = new AppLockGate(&AppLockService::shared(), view);
    }
    makeWindow(QString::fromLatin1(kSpeakerConfirmWindow), view);
}

void AppDelegate::closeSpeakerConfirmation() {
    closeWindow(QString::fromLatin1(kSpeakerConfirmWindow));
}

// Runs from the sign-in view's callback, which is why closeWindow defers the deletion. If the
// services were already running, as when the user signs in again after a failed restore,
// startServices returns without a second chain.
void AppDelegate::completeSignIn() {
    AppSettings::setValue(SettingsKeys::hasCompletedOnboarding, true);
    closeWindow(QString::fromLatin1(kSignInWindow));
    startServices();
}

}  // namespace quorix
