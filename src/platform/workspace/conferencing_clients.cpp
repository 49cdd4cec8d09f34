/*
 * Finds which conferencing app a process belongs to by searching one fixed table. The Flatpak ids
 * of all clients are searched before any executable name, so a matching id decides even when the
 * name belongs to another client.
 */
#include "platform/workspace/conferencing_clients.h"

#include <algorithm>

namespace quorix {

const std::vector<ConferencingClient>& conferencingClients() {
    // Built on the first call, which C++ makes thread-safe, and constant afterwards. The reference
    // stays valid until static objects are destroyed at exit.
    static const std::vector<ConferencingClient> clients{
        {QStringLiteral("us.zoom.xos"),
         {QStringLiteral("zoom"), QStringLiteral("ZoomWebinar")},
         {QStringLiteral("us.zoom.Zoom")}},
        {QStringLiteral("com.microsoft.teams"),
         {QStringLiteral("teams")},
         {QStringLiteral("com.microsoft.Teams")}},
        {QStringLiteral("com.microsoft.teams2"),
         {QStringLiteral("teams-for-linux")},
         {QStringLiteral("com.github.IsmaelMartinez.teams_for_linux")}},
        {QStringLiteral("com.webex.meetingmanager"),
         {QStringLiteral("CiscoCollabHost"), QStringLiteral("webex")},
         {}},
    };
    return clients;
}

std::optional<QString> conferencingBundleID(const QString& executableName,
                                            const std::optional<QString>& flatpakAppID) {
    const auto& clients = conferencingClients();
    // An id that is not in the table does not end the search: "org.example.App" with the
    // executable "zoom" still gives "us.zoom.xos".
    if (flatpakAppID && !flatpakAppID->isEmpty()) {
        for (const auto& client : clients) {
            if (std::ranges::find(client.flatpakAppIDs, *flatpakAppID) != client.flatpakAppIDs.end()) {
                return client.bundleIdentifier;
            }
        }
    }
    if (executableName.isEmpty()) return std::nullopt;
    for (const auto& client : clients) {
        if (std::ranges::find(client.executableNames, executableName) != client.executableNames.end()) {
            return client.bundleIdentifier;
        }
    }
    return std::nullopt;
}

}  // namespace quorix
