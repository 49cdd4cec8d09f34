#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace quorix::test {

// For a test main(): draws on the X server the test script started (QUORIX_TEST_DISPLAY), so
// captures show a page as a desktop draws it; offscreen without one. Call before QApplication.
inline void useTestDisplay() {
    const QByteArray display = qgetenv("QUORIX_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

}  // namespace quorix::test
