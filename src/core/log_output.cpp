/*
 * Routes Qt's log messages through a rate limiter to the journal, the terminal or both. install
 * makes handle Qt's message handler; from then on the limiter decides whether a message passes,
 * and its summaries are written as info messages. One shared state with one mutex serves handle,
 * install, flush and uninstall, so their work never overlaps. The mutex stays locked while a
 * writer runs, so a writer must not call install, flush or uninstall.
 */
#include "core/log_output.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace quorix::LogOutput {

namespace {

struct State {
    std::mutex mutex;
    std::optional<Writers> writers;
    LogRateLimiter limiter;
    // The handler that uninstall puts back; it is set only when nothing was installed before.
    QtMessageHandler previous = nullptr;
};

State& state() {
    static State* shared = new State();  // lives past static destruction: late messages still log
    return *shared;
}

void writeToStderr(const QString& line) {
    // The newline is joined to the text before the single fwrite, so output from another thread
    // cannot land between them.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void write(const Writers& writers, QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (writers.journal) {
        writers.journal(journalEntryFor(type, context.category, message, context.file, context.line, context.function));
    }
    if (writers.terminal) {
        writers.terminal(qFormatLogMessage(type, context, message));
    }
}

void writeSummaries(const Writers& writers, const std::vector<LogRateLimiter::Summary>& summaries) {
    for (const LogRateLimiter::Summary& summary : summaries) {
        // The context stores only a pointer to the category, so these bytes must live until write
        // returns.
        const QByteArray category = summary.category.toLatin1();
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        write(writers, QtInfoMsg, context, summary.text());
    }
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    State& shared = state();
    std::lock_guard guard(shared.mutex);
    // A message that waited for the mutex while uninstall ran finds no writers here and is
    // dropped.
    if (!shared.writers) {
        return;
    }
    // Qt normally ends the program after a fatal message, so it bypasses the limiter: if held back
    // now, it would never be written.
    if (type == QtFatalMsg) {
        write(*shared.writers, type, context, message);
        return;
    }
    const QString category = QString::fromLatin1(context.category != nullptr ? context.category : "default");
    const LogRateLimiter::Decision decision = shared.limiter.admit(category, message, LogRateLimiter::Clock::now());
    // Summaries are written even when the message itself is refused, and ahead of it when it
    // passes.
    writeSummaries(*shared.writers, decision.summaries);
    if (decision.pass) {
        write(*shared.writers, type, context, message);
    }
}

}  // namespace

Writers systemWriters() {
    Writers writers;
    const char* forced = std::getenv("QUORIX_LOG_STDERR");
    // Only the exact value "1" forces the terminal; "true" or "0" leaves the choice to the journal
    // test.
    const bool toStderr = forced != nullptr && std::strcmp(forced, "1") == 0;
    if (!toStderr && Journal::isAvailable()) {
        writers.journal = [](const JournalEntry& entry) {
            if (!Journal::send(entry)) {
                // A journal that went away must not swallow the log.
                writeToStderr(QString::fromUtf8(entry.field("QUORIX_CATEGORY") + ": " + entry.field("MESSAGE")));
            }
        };
    } else {
        writers.terminal = writeToStderr;
    }
    return writers;
}

void install(Writers writers, LogRateLimiter limiter) {
    State& shared = state();
    std::lock_guard guard(shared.mutex);
    const bool wasInstalled = shared.writers.has_value();
    shared.writers = std::move(writers);
    shared.limiter = std::move(limiter);
    // On a repeated install Qt would return handle itself as the previous handler, and uninstall
    // would then put that back instead of the original.
    if (!wasInstalled) {
        shared.previous = qInstallMessageHandler(handle);
    }
}

void uninstall() {
    State& shared = state();
    std::lock_guard guard(shared.mutex);
    if (!shared.writers) {
        return;
    }
    // Pending summaries need the writers, so they go out before the writers are reset.
    writeSummaries(*shared.writers, shared.limiter.flush(LogRateLimiter::Clock::now(), true));
    qInstallMessageHandler(shared.previous);
    shared.writers.reset();
    shared.previous = nullptr;
}

void flush(bool everything) {
    State& shared = state();
    std::lock_guard guard(shared.mutex);
    if (shared.writers) {
        writeSummaries(*shared.writers, shared.limiter.flush(LogRateLimiter::Clock::now(), everything));
    }
}

}  // namespace quorix::LogOutput
