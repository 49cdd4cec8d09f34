#include "core/app_settings.h"
#include "support/test_display.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Page tests draw offscreen unless QUORIX_SEARCH_ON_DISPLAY is defined, in which case they draw on
// the X server the test components started (Xvfb), as the screenshots are taken. Settings go to a
// file in a private temporary folder.
int main(int argc, char** argv) {
#ifdef QUORIX_SEARCH_ON_DISPLAY
    quorix::test::useTestDisplay();
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    quorix::AppSettings::useStoreFile(settingsDir.filePath(QStringLiteral("settings.ini")));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
