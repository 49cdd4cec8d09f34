#pragma once

class QString;

namespace quorix {

// Quits: ends the event loop (and any dialog's loop inside it) whatever the windows do, so the
// termination sequence connected to aboutToQuit runs. The tray's "Quit Quorix", Ctrl+Q and the
// termination signals all quit this way: asking the windows to close first would let the main
// window, which minimises instead of closing where the desktop has no tray host, hold the quit back.
void quitApplication();

// The application cannot run (no store): shows `message` in a dialog until the user closes it (or
// a termination signal arrives) and returns the status the process ends with (1).
int refuseToStart(const QString& message);

// The last step of the process, once its event loop has ended and the termination sequence has
// run: returns `status` when no background work is left, so the process tears down as usual.
// A transcription that ignored its cancellation must not run on while static objects are
// destroyed: then the process ends at once with `status` (settings and the store are already on
// disk; each write goes through at once).
int finishApplication(int status);

}  // namespace quorix
