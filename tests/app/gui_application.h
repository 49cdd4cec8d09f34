#pragma once

#include <QApplication>

namespace quorix::test {

// The process's QApplication on the given platform plugin ("offscreen", "xcb"), created on first
// use. Tray apps keep running when their windows close.
inline QApplication& ensureGuiApplication(const char* platform) {
    static QApplication* app = [platform] {
        qputenv("QT_QPA_PLATFORM", platform);
        static int argc = 1;
        static char name[] = "quorix-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

}  // namespace quorix::test
