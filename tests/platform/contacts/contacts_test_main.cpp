/*
 * Creates the core application before the tests, which use qApp and event loops.
 */
#include "support/core_application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    quorix::test::ensureCoreApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
