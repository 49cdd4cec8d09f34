#pragma once

namespace quorix {

class MainWindowState;
class TranscriptionService;

// Shows the transcription service's model message (a failed download or load, or transcription
// turned off after repeated failures) in the main window, and loads the model again when the
// window's "Try Again" is pressed: the default compute mode, then initialize(), as the settings
// page reloads it. A press while a load runs does nothing.
void bindModelDownload(TranscriptionService& service, MainWindowState& state);

}  // namespace quorix
