#pragma once

#include <QProcessEnvironment>

namespace quorix {

// True exactly when none of the test-harness variables ("XCTestConfigurationFilePath",
// "XCTestBundlePath", "XCInjectBundleInto") is present in the environment. Only presence counts:
// a variable set to an empty value still marks a test harness. Callers pass the process's
// environment; under a test harness the store lives in memory, nothing is launched and crash
// reporting stays off.
bool isOutsideTestHarness(const QProcessEnvironment& environment);

}  // namespace quorix
