#pragma once

namespace quorix {

class SleepWakeMonitor;

// The computer's sleep and wake (logind), one monitor shared by every service that re-checks its
// state after a wake. Created on first use, kept for the life of the process.
SleepWakeMonitor& appSleepWakeMonitor();

}  // namespace quorix
