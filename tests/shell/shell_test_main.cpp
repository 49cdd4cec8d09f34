#include "core/app_settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Widget tests draw offscreen: no display is needed and pixels do not depend on a desktop.
// Settings go to a file in a private temporary folder through AppSettings, never the user's own.
// The application's names are left as the app sets them, so code that reads a settings file
// other than AppSettings' store sees none of the values the tests write.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
