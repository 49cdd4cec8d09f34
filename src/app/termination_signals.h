#pragma once

namespace quorix {

// Makes SIGTERM, SIGINT and SIGHUP end the event loop normally, so that logging out, a service
// manager or Ctrl-C runs the same termination sequence as "Quit Quorix". Call once, after the
// QApplication exists.
void quitOnTerminationSignals();

}  // namespace quorix
