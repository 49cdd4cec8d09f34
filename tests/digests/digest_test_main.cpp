#include <QApplication>

#include <gtest/gtest.h>

// The page is drawn offscreen: no display is needed and pixels do not depend on a desktop.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
