#pragma once

#include <QString>

#include <optional>

namespace quorix {

// The application's fixed information, set when the program is built: its short version
// (for example "1.0.0") and its build number. Either may be missing in a build that was not
// given one; readers substitute their own fallback ("0.0.0", "0").
struct AppInfo {
    std::optional<QString> shortVersion;
    std::optional<QString> buildNumber;

    // The information of this build.
    static const AppInfo& bundled();
};

}  // namespace quorix
