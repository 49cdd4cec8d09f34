#pragma once

namespace quorix {

class AuthService;
class MainWindowState;

// Shows the session service's offline reconnection in the main window: the offline banner is up
// while a stored session waits for a reachable backend, and goes once the session is restored
// (or the reconnection gives up and asks for a sign-in).
void bindOfflineAuth(AuthService& auth, MainWindowState& state);

}  // namespace quorix
