#pragma once

namespace quorix {

// The outcome of restoring the backend sign-in at launch; unknown only before the first restore.
enum class SessionRestoreOutcome { unknown, restored, offlineWithTokens, signedOut };

}  // namespace quorix
