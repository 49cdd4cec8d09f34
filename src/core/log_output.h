#pragma once

#include "core/journal_entry.h"
#include "core/log_rate_limiter.h"

#include <QString>

#include <functional>

namespace quorix {

// Where every log message of the process goes (a Qt message handler). Messages pass through one
// LogRateLimiter, so a fault that repeats in a loop leaves a few lines and a count instead of a
// flood. With a systemd journal the messages go there, with the category in the QUORIX_CATEGORY
// field; without one (or with QUORIX_LOG_STDERR=1) they go to standard error in Qt's format.
namespace LogOutput {

struct Writers {
    std::function<void(const JournalEntry&)> journal;  // empty: not used
    std::function<void(const QString& line)> terminal;  // empty: not used
};

// The writers this session uses (see above).
Writers systemWriters();

// Installs the handler with the given writers and limiter; a second call replaces both.
void install(Writers writers = systemWriters(), LogRateLimiter limiter = {});
// Writes the counts of every window still open and puts Qt's own handler back.
void uninstall();
// Writes the counts of the windows that have ended (all of them with `everything`).
void flush(bool everything = false);

}  // namespace LogOutput
}  // namespace quorix
