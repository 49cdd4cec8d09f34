#pragma once

#include <QProcessEnvironment>

namespace quorix {

enum class CrashReportingState {
    started,
    offUnderTestHarness,  // a test-harness variable is set
    offWithoutEndpoint,   // the "CrashReportDSN" setting is missing, empty or the placeholder
    offUnsafeEndpoint,    // the endpoint is neither https nor http to a loopback address
    offStorageUnavailable // the private report folder could not be made
};

// Installs the process-wide crash client as the error reporter's sink (always, so scope tags set
// later are kept), then starts it once at start-up when an endpoint is configured (the
// "CrashReportDSN" setting) and the process is not under a test harness. Sets the scope tags
// "os_version" and "environment" ("release"). Events are queued as JSON in the private folder
// "CrashReports" under AppPaths::stateDirectory() and sent to the endpoint.
CrashReportingState startCrashReporting(
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace quorix
