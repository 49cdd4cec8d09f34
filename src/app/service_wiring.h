#pragma once

namespace quorix {

// Connects the services of this build to the store and to each other, once, at launch (after the
// store is open, before the first service starts): the meeting lifecycle's seams, the summary
// services' environment and follow-up hooks. A seam whose service is not in the build stays
// unbound; the service that needs it skips that step with a log line.
void connectServices();

}  // namespace quorix
