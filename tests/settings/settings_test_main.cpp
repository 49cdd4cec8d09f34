#include "core/app_settings.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Settings pages draw offscreen; settings go to a file in a private temporary folder.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
