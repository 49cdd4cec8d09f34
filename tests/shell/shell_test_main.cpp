#include <QApplication>

#include <gtest/gtest.h>

// Widget tests draw offscreen: no display is needed and pixels do not depend on a desktop.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuorixTests"));
    QApplication::setApplicationName(QStringLiteral("quorix_shell_test"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
