/*
 * Holds the ways the process ends: a quit through the event loop, a refusal to start that runs its
 * own loop around one dialog, and a last check that skips normal tear-down while inference is
 * still running.
 */
#include "app/application_exit.h"

#include "core/app_log.h"
#include "speech/inference_runner.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace quorix {

void quitApplication() {
    QCoreApplication::exit(0);
}

// The status is 1 however the loop ends; what exec() returns is ignored.
int refuseToStart(const QString& message) {
    QMessageBox dialog(QMessageBox::Critical, QStringLiteral("Quorix"), message, QMessageBox::Ok);
    // Plain text shows any markup characters in the message literally.
    dialog.setTextFormat(Qt::PlainText);
    dialog.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // show() does not block, so closing the dialog has to end the loop started below.
    QObject::connect(&dialog, &QMessageBox::finished, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
    dialog.show();
    // The application's own event loop, so that a termination signal ends it as well.
    QApplication::exec();
    return 1;
}

int finishApplication(int status) {
    const int running = InferenceRunner::runningCount();
    if (running == 0) {
        return status;
    }
    qCCritical(AppLog::app()).noquote()
        << QStringLiteral("%1 transcription(s) still running after quit; ending without tear-down").arg(running);
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace quorix
