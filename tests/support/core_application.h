#pragma once

#include <QCoreApplication>

namespace quorix::test {

// The process's QCoreApplication, created on first use, for tests that need an event loop
// (networking, queued calls). Call it before creating any QObject that should live on the main thread.
inline QCoreApplication& ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "quorix-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace quorix::test
