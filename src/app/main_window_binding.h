#pragma once

namespace quorix {

class MainWindowState;

// Binds every state the main window shows to the service that knows it, for the life of the
// process: capture (recording, its issue, the system audio's message), meeting detection,
// transcription's model message and its "Try Again", voice activity, privacy's pause, the app
// lock, the keyring reader of the key check and the session's offline reconnection.
void bindMainWindowState(MainWindowState& state);

}  // namespace quorix
