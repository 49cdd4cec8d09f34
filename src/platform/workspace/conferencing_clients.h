#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quorix {

// One Linux client of a conferencing app and the identifier meeting detection knows it by.
// A client is recognised by its Flatpak application id or by the file name of its executable.
struct ConferencingClient {
    QString bundleIdentifier;
    std::vector<QString> executableNames;
    std::vector<QString> flatpakAppIDs;
};

// The one table of known clients:
//   "us.zoom.xos"              Zoom ("zoom", "ZoomWebinar"; Flatpak us.zoom.Zoom)
//   "com.microsoft.teams"      the classic Teams client ("teams"; Flatpak com.microsoft.Teams)
//   "com.microsoft.teams2"     teams-for-linux ("teams-for-linux";
//                              Flatpak com.github.IsmaelMartinez.teams_for_linux)
//   "com.webex.meetingmanager" Webex ("CiscoCollabHost", "webex")
// "com.apple.FaceTime" has no Linux client and is never reported.
const std::vector<ConferencingClient>& conferencingClients();

// The identifier of the client a process runs, or nothing. The Flatpak id wins over the
// executable name; names compare exactly.
std::optional<QString> conferencingBundleID(const QString& executableName,
                                            const std::optional<QString>& flatpakAppID);

}  // namespace quorix
