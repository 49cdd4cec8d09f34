#include <QCoreApplication>

#include <gtest/gtest.h>

// The capture services post to the event loop of the application object the tests run in.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
