#pragma once

#include <chrono>
#include <fstream>
#include <string>

namespace quorix::bench {

using SteadyClock = std::chrono::steady_clock;

// Seconds on the steady clock since `start`.
inline double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS": resident now, "VmHWM": peak resident); -1 when
// the field is absent.
inline long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Makes the peak resident size start again from the current one.
inline void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

}  // namespace quorix::bench
