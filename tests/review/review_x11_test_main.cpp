#include "core/app_settings.h"
#include "support/test_display.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs on the X server the test script started; offscreen without one, where the tests skip.
int main(int argc, char** argv) {
    quorix::test::useTestDisplay();
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
