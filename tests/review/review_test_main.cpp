#include "core/app_settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Review pages are widgets: they draw offscreen unless a test runs under the X server it names.
// Settings go to a file in a private temporary folder, never the user's own.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QUORIX_REVIEW_USE_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
