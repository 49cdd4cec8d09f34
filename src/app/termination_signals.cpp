/*
 * Turns a Unix signal into an ordinary event. The handler writes one byte to a socket pair, and a
 * notifier in the Qt event loop reads it and quits, since quitting is not allowed inside a
 * handler.
 */
#include "app/termination_signals.h"

#include "app/application_exit.h"
#include "core/app_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace quorix {

namespace {

// Global because a handler receives no context; -1 means not set up yet.
int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int signalNumber) {
    // The interrupted code may be about to read errno: a failed write must not change it.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // Only async-signal-safe calls here; a full pipe just drops the repeat.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void quitOnTerminationSignals() {
    if (signalPipe[0] != -1) {
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        qCWarning(AppLog::app()) << "Termination signals will end Quorix without its quit sequence";
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        // Empties the socket, so several signals lead to one quit and the notifier doesn't fire
        // again for old bytes.
        while (::read(signalPipe[1], &byte, 1) == 1) {
        }
        qCInfo(AppLog::app()) << "Termination signal received; quitting";
        quitApplication();
    });
    // Handlers come last, when the socket and its reader are ready.
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace quorix
