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

    // Gives the running application its organisation and application names ("Quorix"), so that
    // anything Qt derives from them (a default QSettings) lands in the user's Quorix config
    // folder, the same file AppSettings uses. Called by the entry point before anything else.
    static void applyApplicationNames();
};

}  // namespace quorix
