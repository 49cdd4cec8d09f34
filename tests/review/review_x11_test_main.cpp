#include "core/app_settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs on the X server the test script started (QUORIX_TEST_DISPLAY); offscreen without one, where
// the tests skip.
int main(int argc, char** argv) {
    const QByteArray display = qgetenv("QUORIX_TEST_DISPLAY");
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
