#include "core/test_harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorix {
namespace {

TEST(TestHarnessCheck, OnlyThePresenceOfAHarnessVariableCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> variables;
        bool outside;
    };
    const std::vector<Case> cases = {
        {"empty environment", {}, true},
        {"unrelated variables", {{"HOME", "/home/a"}, {"XCTest", "1"}, {"xctestbundlepath", "x"}}, true},
        {"configuration file path", {{"XCTestConfigurationFilePath", "/tmp/c.xctestconfiguration"}}, false},
        {"bundle path", {{"XCTestBundlePath", "/tmp/t.xctest"}}, false},
        {"inject bundle", {{"XCInjectBundleInto", "/x"}}, false},
        {"present but empty", {{"XCTestBundlePath", ""}}, false},
        {"among others", {{"PATH", "/bin"}, {"XCInjectBundleInto", ""}, {"LANG", "C"}}, false},
    };
    for (const Case& c : cases) {
        QProcessEnvironment environment;
        for (const auto& [name, value] : c.variables) environment.insert(name, value);
        EXPECT_EQ(isOutsideTestHarness(environment), c.outside) << c.name;
    }
}

}  // namespace
}  // namespace quorix
