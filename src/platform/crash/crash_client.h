#pragma once

#include "core/crash_event.h"
#include "core/error_report_sink.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>

class QNetworkAccessManager;

namespace quorix {

struct CrashClientOptions {
    // Where events are POSTed as JSON: https, or http to a loopback address only.
    QUrl endpoint;
    QString release;
    QString environment;
    // The on-disk queue: a private folder the caller has created. Each event is written there as
    // one JSON file and deleted once the collector accepted it; events left over from an earlier
    // run are sent again at start.
    QString storageDirectory;
    // The time stamped on events and breadcrumbs.
    std::function<QDateTime()> now;
    // Sees every outgoing event and returns the event to send.
    std::function<CrashEvent(CrashEvent)> beforeSend;
    // Sees every breadcrumb and returns the breadcrumb to keep.
    std::function<CrashBreadcrumb(CrashBreadcrumb)> beforeBreadcrumb;
    int maxBreadcrumbs = 100;
    int maxQueuedEvents = 30;
    // Records fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) in the queue folder so the
    // next start reports the crash. Process-wide: only the application's own client sets it.
    bool catchFatalSignals = false;
    // When above 0: an event is captured when the client's thread (the main thread) has not
    // answered for this many seconds, once per hang.
    double appHangTimeoutSeconds = 0.0;
};

// The application's own small crash and error reporter. Until start() succeeds it keeps the scope
// (tags, extras, contexts) but records and sends nothing. All calls are safe from any thread;
// network delivery runs on the thread the client lives on (the main thread).
class CrashClient : public QObject, public ErrorReportSink {
    Q_OBJECT

public:
    explicit CrashClient(QObject* parent = nullptr);
    ~CrashClient() override;

    // The process-wide client, living on the main thread.
    static CrashClient& shared();

    // True for https addresses and for http addresses of a loopback host.
    static bool isAcceptableEndpoint(const QUrl& endpoint);

    // Starts (or restarts with new options) the client and sends what is left in the queue.
    // Fails, leaving the client as it was, when the endpoint or the folder is unusable.
    std::expected<void, QString> start(CrashClientOptions options);
    bool isStarted() const;
    // Ends the hang watchdog's thread and waits for it (quit: the main thread stops answering once
    // its event loop has ended). Events are still recorded. A later start() starts it again.
    void stopHangWatchdog();
    bool isWatchingForHangs() const { return hangWatchdog_.joinable(); }

    // Changes the scope that goes with every later event.
    void configureScope(const std::function<void(CrashScope&)>& configure) override;
    CrashScope scope() const;

    // Records the error as an event with the current scope, changed for this event only by
    // configure, then queues it for delivery. Does nothing until the client is started.
    void captureError(const CrashException& error, const std::function<void(CrashScope&)>& configure = {}) override;

    // Adds a breadcrumb to the trail (after the breadcrumb hook). Ignored until started.
    void addBreadcrumb(BreadcrumbLevel level, const QString& category,
                       const std::optional<QString>& message = std::nullopt,
                       const std::optional<QVariantMap>& data = std::nullopt) override;

    // Installs the fatal-signal handlers that leave a crash marker in directory (what
    // catchFatalSignals does at start).
    static void installFatalSignalHandlers(const QString& directory, const QString& release);

signals:
    // A delivery attempt of a queued event ended; delivered is false when it stays queued.
    void deliveryFinished(const QString& eventId, bool delivered);

private:
    void queueEvent(const CrashEvent& event, const QString& directory, int maxQueued);
    void reportCrashMarker(const QString& directory);
    void deliver(const QString& path);
    void watchForHangs(std::stop_token stop, double timeoutSeconds);
    void pruneQueue(const QString& directory, int keep) const;
    QDateTime now() const;

    mutable std::mutex mutex_;
    bool started_ = false;
    CrashClientOptions options_;
    CrashScope scope_;
    std::deque<CrashBreadcrumb> breadcrumbs_;
    QNetworkAccessManager* network_ = nullptr;
    QSet<QString> inFlight_;  // paths being delivered; touched on the client's thread only
    std::atomic<quint64> answeredPing_{0};
    std::jthread hangWatchdog_;
};

}  // namespace quorix
