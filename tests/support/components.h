#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorix::test {

// True when scripts/test started the named component (the variable is set by
// scripts/lib/with-test-components): "QUORIX_TEST_PULSE", "QUORIX_TEST_SECRET_SERVICE",
// "QUORIX_TEST_DISPLAY".
inline bool componentAvailable(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

inline bool componentsRequired() {
    const char* value = std::getenv("QUORIX_REQUIRE_COMPONENTS");
    return value != nullptr && std::string(value) == "1";
}

// The full path of a file of the shared model data (../shared/models), or "" when it is absent.
// Tests that need it skip with a clear message when this is empty.
inline std::string sharedModelPath(const std::string& file) {
    const std::string path = std::string(QUORIX_SHARED_MODELS_DIR) + "/" + file;
    return std::filesystem::exists(path) ? path : std::string();
}

}  // namespace quorix::test

// Skips the test when the component is not running; under scripts/test (which starts every
// component) a missing component is a failure instead of a silent skip.
#define QUORIX_REQUIRE_COMPONENT(variable)                                                   \
    do {                                                                                     \
        if (!::quorix::test::componentAvailable(variable)) {                                 \
            if (::quorix::test::componentsRequired()) {                                      \
                FAIL() << variable << " is not set: scripts/test should have started it";    \
            }                                                                                \
            GTEST_SKIP() << variable << " is not set; run the tests through scripts/test";   \
        }                                                                                    \
    } while (false)
