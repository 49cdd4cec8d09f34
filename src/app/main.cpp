/*
 * Sets up the process, lets one instance through and runs the event loop until quit. A second
 * instance only wakes the first and leaves, before any application state is built. For the first,
 * QuorixApp either reports a start failure, shown in a dialog, or supplies the delegate that
 * handles launch, activation and termination.
 */
#include "app/app_delegate.h"
#include "app/application_exit.h"
#include "app/quorix_app.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "core/app_info.h"
#include "core/log_output.h"
#include "shell/qx_theme.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The journal when the session has one, else standard error; repeats are counted, not printed.
    quorix::LogOutput::install();
    QApplication application(argc, argv);
    quorix::AppInfo::applyApplicationNames();
    QApplication::setApplicationDisplayName(QStringLiteral("Quorix"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorix.app"));
    // The menu-bar item keeps the application alive when its windows close.
    QApplication::setQuitOnLastWindowClosed(false);

    // Declared before app, so it is destroyed after it and the claim outlasts the application's
    // own tear-down.
    quorix::SingleInstance instance;
    if (instance.claim() == quorix::SingleInstance::Claim::secondary) {
        // Status 0 means the running instance was reached, 1 that it was not.
        return quorix::SingleInstance::activateRunningInstance() ? 0 : 1;
    }

    quorix::quitOnTerminationSignals();
    quorix::QxTheme::shared()->followDesktopColorScheme();
    quorix::QuorixApp app;
    if (const auto& failure = app.startFailure()) {
        return quorix::refuseToStart(*failure);
    }
    quorix::AppDelegate& delegate = app.appDelegate();
    QObject::connect(&instance, &quorix::SingleInstance::activationRequested, &delegate,
                     &quorix::AppDelegate::openMainApp);
    // Connected before exec(), so even a quit right after launch reaches the termination sequence.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &quorix::AppDelegate::applicationWillTerminate);
    // Queued, so launching starts inside the running event loop, where a quit request takes
    // effect.
    QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.applicationDidFinishLaunching(); },
                              Qt::QueuedConnection);
    // May not return: with inference still running it ends the process here, and the lines below
    // are skipped.
    const int status = quorix::finishApplication(QApplication::exec());
    quorix::LogOutput::uninstall();
    return status;
}
