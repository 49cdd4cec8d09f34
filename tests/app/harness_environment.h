#pragma once

#include <QProcessEnvironment>

namespace quorix::test {

// This process's environment without the test-harness variables: what a launch outside a test
// harness sees (the store on disk, the launch steps run).
inline QProcessEnvironment outsideHarness() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XCTestConfigurationFilePath", "XCTestBundlePath", "XCInjectBundleInto"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

}  // namespace quorix::test
