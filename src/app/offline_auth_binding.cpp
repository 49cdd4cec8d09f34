/*
 * Copies the pending flag once when bound, then again on each stateChanged, so the banner is right
 * from the start.
 */
#include "app/offline_auth_binding.h"

#include "account/auth_service.h"
#include "shell/main_window_state.h"

namespace quorix {

void bindOfflineAuth(AuthService& auth, MainWindowState& state) {
    const auto show = [&auth, &state] { state.setOfflineAuthPending(auth.isOfflineAuthPending()); };
    show();
    QObject::connect(&auth, &AuthService::stateChanged, &state, show);
}

}  // namespace quorix
