/*
 * Looks up three fixed variable names in the environment it is handed and stops at the first one
 * present, so the answer depends on that argument alone.
 */
#include "core/test_harness.h"

#include <QStringList>

namespace quorix {

bool isOutsideTestHarness(const QProcessEnvironment& environment) {
    static const QStringList harnessVariables{QStringLiteral("XCTestConfigurationFilePath"),
                                              QStringLiteral("XCTestBundlePath"),
                                              QStringLiteral("XCInjectBundleInto")};
    for (const QString& name : harnessVariables) {
        if (environment.contains(name)) {
            return false;
        }
    }
    return true;
}

}  // namespace quorix
