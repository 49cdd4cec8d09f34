#pragma once

namespace quorix {

// Makes SIGTERM, SIGINT and SIGHUP quit as "Quit Quorix" does (quitApplication(), whatever the
// windows do), so that logging out, a service manager or Ctrl-C runs the same termination
// sequence. Call once, after the QApplication exists.
void quitOnTerminationSignals();

}  // namespace quorix
