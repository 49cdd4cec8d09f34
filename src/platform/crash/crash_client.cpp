/*
 * Records errors, hangs and fatal signals as JSON files in a folder and posts them to the
 * endpoint, deleting a file after a 2xx answer. An event passes through captureError and
 * queueEvent on the calling thread, then reaches deliver on the client's thread by a queued call.
 * A fatal signal only leaves a marker line, which reportCrashMarker turns into an event at the
 * next start. mutex_ guards the options, scope and breadcrumbs, and is released before the event
 * and breadcrumb hooks run.
 */
#include "platform/crash/crash_client.h"

#include "core/regular_file.h"
#include "core/reply_size_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorix {

namespace {

constexpr const char* kQueuedSuffix = ".json";

// "event-<milliseconds since 1970, 13 digits>-<event id>.json": names sort by age.
QString queuedFileName(const CrashEvent& event) {
    // Padding to 13 digits makes name order match time order: 999 ms becomes 0000000000999 and
    // sorts before 1700000000000. Prefix and suffix must keep matching the pattern in queuedFiles.
    return QStringLiteral("event-%1-%2%3")
        .arg(event.timestamp.toMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
        .arg(event.eventId, QString::fromLatin1(kQueuedSuffix));
}

QString eventIdOf(const QString& path) {
    // "event-1700000000000-ab12.json" gives "ab12". Taking everything from section 2 on keeps an
    // id that contains hyphens whole.
    const QString base = QFileInfo(path).completeBaseName();
    return base.section(QLatin1Char('-'), 2);
}

QStringList queuedFiles(const QString& directory) {
    return QDir(directory).entryList({QStringLiteral("event-*.json")}, QDir::Files, QDir::Name);
}

// What a fatal signal leaves behind: one line "<signal> <seconds since 1970> <release>", the
// release cut to 255 bytes.
constexpr const char* kCrashMarkerName = "crash-marker";
constexpr qint64 kMostMarkerBytes = 4 * 1024;
// A queued event takes a few KB (its breadcrumbs are capped); a file far larger is not sent.
constexpr qint64 kMostEventBytes = 1024 * 1024;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Prepared at install time; the handler only uses async-signal-safe calls on these.
char gMarkerPath[4096];
char gRelease[256];
// Set once and not cleared, so a second fatal signal that arrives while the first is being
// recorded does not truncate the marker.
volatile sig_atomic_t gHandlingFatalSignal = 0;

// Writes decimal digits without a terminating zero and returns the length; snprintf is not
// async-signal-safe. Digits are produced lowest first and then copied backwards: 503 is collected
// as 3, 0, 5.
size_t appendNumber(char* out, long long value) {
    char digits[24];
    size_t count = 0;
    const bool negative = value < 0;
    // Subtracting in unsigned arithmetic also works for the smallest long long, whose negation
    // would overflow.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t length = 0;
    if (negative) out[length++] = '-';
    while (count > 0) out[length++] = digits[--count];
    return length;
}

void onFatalSignal(int signalNumber) {
    if (gHandlingFatalSignal == 0) {
        gHandlingFatalSignal = 1;
        const int fd = ::open(gMarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[sizeof(gRelease) + 64];
            size_t length = appendNumber(line, signalNumber);
            line[length++] = ' ';
            length += appendNumber(line + length, static_cast<long long>(::time(nullptr)));
            line[length++] = ' ';
            const size_t releaseLength = ::strlen(gRelease);
            ::memcpy(line + length, gRelease, releaseLength);
            length += releaseLength;
            line[length++] = '\n';
            [[maybe_unused]] const ssize_t written = ::write(fd, line, length);
            ::close(fd);
        }
    }
    // The handler was installed with SA_RESETHAND: raising again ends the process as before.
    ::raise(signalNumber);
}

QString signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGABRT: return QStringLiteral("SIGABRT");
    default: return QStringLiteral("signal %1").arg(signalNumber);
    }
}

}  // namespace

CrashClient::CrashClient(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

CrashClient::~CrashClient() { stopHangWatchdog(); }

void CrashClient::stopHangWatchdog() {
    if (hangWatchdog_.joinable()) {
        hangWatchdog_.request_stop();
        hangWatchdog_.join();
    }
}

CrashClient& CrashClient::shared() {
    // Allocated once and not deleted, so no destructor ends its watchdog and stopHangWatchdog()
    // has to be called at quit. The first call may come from another thread, hence the move; the
    // network manager moves along as a child.
    static CrashClient* client = [] {
        auto* instance = new CrashClient;
        if (auto* app = QCoreApplication::instance()) {
            instance->moveToThread(app->thread());
        }
        return instance;
    }();
    return *client;
}

bool CrashClient::isAcceptableEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty()) {
        return false;
    }
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = endpoint.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::expected<void, QString> CrashClient::start(CrashClientOptions options) {
    if (!isAcceptableEndpoint(options.endpoint)) {
        return std::unexpected(QStringLiteral("the endpoint is not an https address"));
    }
    const QFileInfo folder(options.storageDirectory);
    if (options.storageDirectory.isEmpty() || !folder.isDir() || !folder.isWritable()) {
        return std::unexpected(QStringLiteral("the report folder is not a writable folder"));
    }
    QString directory;
    QString release;
    bool catchFatalSignals = false;
    double hangTimeout = 0.0;
    // Joined before mutex_ is taken, because the watchdog may be waiting for that lock in
    // captureError; holding it here would deadlock.
    stopHangWatchdog();
    {
        std::lock_guard lock(mutex_);
        options_ = std::move(options);
        started_ = true;
        breadcrumbs_.clear();
        directory = options_.storageDirectory;
        release = options_.release;
        catchFatalSignals = options_.catchFatalSignals;
        hangTimeout = options_.appHangTimeoutSeconds;
    }
    // The old marker has to be read before the handlers are installed, as a new crash would
    // overwrite it, and after options_ is set, since the event takes its hook and queue limit from
    // there.
    reportCrashMarker(directory);
    if (catchFatalSignals) {
        installFatalSignalHandlers(directory, release);
    }
    if (hangTimeout > 0.0) {
        hangWatchdog_ = std::jthread([this, hangTimeout](std::stop_token stop) { watchForHangs(stop, hangTimeout); });
    }
    // Events an earlier run could not deliver go out first.
    for (const QString& name : queuedFiles(directory)) {
        const QString path = QDir(directory).filePath(name);
        QMetaObject::invokeMethod(this, [this, path] { deliver(path); }, Qt::QueuedConnection);
    }
    return {};
}

bool CrashClient::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void CrashClient::configureScope(const std::function<void(CrashScope&)>& configure) {
    std::lock_guard lock(mutex_);
    // Runs under the non-recursive mutex_, so configure must not call client methods that take the
    // lock.
    configure(scope_);
}

CrashScope CrashClient::scope() const {
    std::lock_guard lock(mutex_);
    return scope_;
}

QDateTime CrashClient::now() const {
    // Takes no lock itself: callers hold mutex_ while options_ is read. The clock function
    // therefore runs under the lock too and must not call back into the client.
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

void CrashClient::addBreadcrumb(BreadcrumbLevel level, const QString& category,
                                const std::optional<QString>& message, const std::optional<QVariantMap>& data) {
    std::function<CrashBreadcrumb(CrashBreadcrumb)> hook;
    CrashBreadcrumb breadcrumb{QDateTime(), level, category, message, data};
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return;
        }
        breadcrumb.timestamp = now();
        hook = options_.beforeBreadcrumb;
    }
    // Runs outside the lock, so a slow hook does not block other threads that use the client.
    if (hook) {
        breadcrumb = hook(std::move(breadcrumb));
    }
    std::lock_guard lock(mutex_);
    breadcrumbs_.push_back(std::move(breadcrumb));
    while (static_cast<int>(breadcrumbs_.size()) > std::max(options_.maxBreadcrumbs, 0)) {
        breadcrumbs_.pop_front();
    }
}

void CrashClient::captureError(const CrashException& error, const std::function<void(CrashScope&)>& configure) {
    CrashEvent event;
    std::function<CrashEvent(CrashEvent)> hook;
    QString directory;
    int maxQueued = 0;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return;
        }
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
        event.timestamp = now();
        event.release = options_.release;
        event.environment = options_.environment;
        event.exception = error;
        event.scope = scope_;
        event.breadcrumbs = QList<CrashBreadcrumb>(breadcrumbs_.begin(), breadcrumbs_.end());
        hook = options_.beforeSend;
        directory = options_.storageDirectory;
        maxQueued = options_.maxQueuedEvents;
    }
    if (configure) {
        configure(event.scope);
    }
    if (hook) {
        event = hook(std::move(event));
    }
    queueEvent(event, directory, maxQueued);
}

void CrashClient::queueEvent(const CrashEvent& event, const QString& directory, int maxQueued) {
    const QString path = QDir(directory).filePath(queuedFileName(event));
    // QSaveFile renames a temporary file into place on commit, so deliver and the next start find
    // the whole event or none. A failed write makes commit return false, so one check covers both.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(toJson(event));
    if (!file.commit()) {
        return;
    }
    pruneQueue(directory, maxQueued);
    QMetaObject::invokeMethod(this, [this, path] { deliver(path); }, Qt::QueuedConnection);
}

void CrashClient::watchForHangs(std::stop_token stop, double timeoutSeconds) {
    using namespace std::chrono;
    const auto timeout = duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds));
    // The rest between answered pings: 1 second for a timeout of 10, half a second for a timeout
    // of 1.
    const auto pause = std::min<steady_clock::duration>(timeout / 2, seconds(1));
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    const auto sleepFor = [&](steady_clock::duration length) {
        std::unique_lock lock(mutex);
        // The predicate stays false, so the wait lasts its full length unless a stop request wakes
        // it. The mutex guards no data.
        wakeUp.wait_for(lock, stop, length, [] { return false; });
    };
    quint64 ticket = 0;
    bool reported = false;
    while (!stop.stop_requested()) {
        const quint64 current = ++ticket;
        // The call runs only when the client's thread returns to its event loop, so a blocked
        // thread leaves the number unstored.
        QMetaObject::invokeMethod(this, [this, current] { answeredPing_.store(current); }, Qt::QueuedConnection);
        const auto deadline = steady_clock::now() + timeout;
        bool answered = false;
        while (!stop.stop_requested() && steady_clock::now() < deadline) {
            if (answeredPing_.load() >= current) {
                answered = true;
                break;
            }
            sleepFor(milliseconds(20));
        }
        if (stop.stop_requested()) {
            return;
        }
        // Only an answer clears reported, so a block of 60 seconds with a timeout of 10 gives one
        // event, not six.
        if (answered) {
            reported = false;
            sleepFor(pause);
        } else if (!reported) {
            reported = true;
            // Called on the watchdog's thread, so the file is written even while the main thread
            // is stuck. Delivery is queued to the main thread and waits until it answers again, or
            // for the next start if it does not.
            captureError({QStringLiteral("AppHang"), 0,
                          QStringLiteral("The main thread did not respond for %1 seconds").arg(timeoutSeconds)});
        }
    }
}

void CrashClient::installFatalSignalHandlers(const QString& directory, const QString& release) {
    const QByteArray path = QFile::encodeName(QDir(directory).filePath(QString::fromLatin1(kCrashMarkerName)));
    const QByteArray releaseText = release.toUtf8().left(static_cast<qsizetype>(sizeof(gRelease)) - 1);
    // A path of 4096 bytes or more would not fit with its terminating zero; no handler is
    // installed then, rather than one with a truncated path.
    if (path.size() >= static_cast<qsizetype>(sizeof(gMarkerPath))) {
        return;
    }
    ::memcpy(gMarkerPath, path.constData(), static_cast<size_t>(path.size()) + 1);
    ::memcpy(gRelease, releaseText.constData(), static_cast<size_t>(releaseText.size()) + 1);

    // A stack of its own so that a stack overflow can still be recorded.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    // SA_RESETHAND restores the default action on entry, so the raise at the handler's end
    // terminates the process instead of running the handler again. SA_ONSTACK selects the stack
    // set above.
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kFatalSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void CrashClient::reportCrashMarker(const QString& directory) {
    const QString path = QDir(directory).filePath(QString::fromLatin1(kCrashMarkerName));
    const auto bytes = readRegularFile(path, kMostMarkerBytes);
    if (!bytes) {
        return;
    }
    // "<signal> <seconds> <release>": the release is the rest of the line, spaces and all.
    const QString line = QString::fromUtf8(bytes->trimmed());
    // For "11 1700000000 1.4 beta" this gives "1.4 beta"; the two parts before it are read below
    // as 11 and 1700000000.
    const QString release = line.section(QLatin1Char(' '), 2);
    // Removed before parsing, so an unreadable marker is dropped and not tried again at each
    // start.
    QFile::remove(path);
    bool signalOk = false;
    bool timeOk = false;
    const int signalNumber = line.section(QLatin1Char(' '), 0, 0).toInt(&signalOk);
    const qint64 seconds = line.section(QLatin1Char(' '), 1, 1).toLongLong(&timeOk);
    if (!signalOk || !timeOk) {
        return;
    }

    CrashEvent event;
    std::function<CrashEvent(CrashEvent)> hook;
    int maxQueued = 0;
    {
        std::lock_guard lock(mutex_);
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
        event.timestamp = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        event.level = BreadcrumbLevel::fatal;
        // A marker with an empty release has only two numbers left after trimming; the current
        // release is used then.
        event.release = release.isEmpty() ? options_.release : release;
        event.environment = options_.environment;
        // The marker carries neither scope nor breadcrumbs, so the event gets the scope of this
        // run and no trail.
        event.scope = scope_;
        hook = options_.beforeSend;
        maxQueued = options_.maxQueuedEvents;
    }
    const QString name = signalName(signalNumber);
    event.exception = {QStringLiteral("Signal"), signalNumber, QStringLiteral("Fatal signal ") + name};
    if (hook) {
        event = hook(std::move(event));
    }
    queueEvent(event, directory, maxQueued);
}

void CrashClient::pruneQueue(const QString& directory, int keep) const {
    const QStringList names = queuedFiles(directory);
    // Names come oldest first, so the front goes: with 32 files and keep at 30, indexes 0 and 1
    // are removed. One file stays even when keep is 0 or negative.
    for (qsizetype i = 0; i + std::max(keep, 1) < names.size(); ++i) {
        QFile::remove(QDir(directory).filePath(names.at(i)));
    }
}

void CrashClient::deliver(const QString& path) {
    // Keeps a file from being posted twice at once, for instance when start() runs again during a
    // delivery. inFlight_ has no lock, hence the queued calls to this thread.
    if (inFlight_.contains(path)) {
        return;
    }
    const auto read = readRegularFile(path, kMostEventBytes);
    if (!read) {
        return;  // already delivered by an earlier attempt, pruned, or far too large
    }
    const QByteArray body = *read;

    QUrl endpoint;
    QString release;
    {
        std::lock_guard lock(mutex_);
        endpoint = options_.endpoint;
        release = options_.release;
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quorix/%1").arg(release));
    request.setTransferTimeout(30000);
    inFlight_.insert(path);
    QNetworkReply* reply = network_->post(request, body);
    // Nothing of the answer is read, but Qt keeps what arrives until the reply is deleted.
    ReplySizeLimit::watch(reply);
    const QString eventId = eventIdOf(path);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, eventId] {
        reply->deleteLater();
        inFlight_.remove(path);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (delivered) {
            // Any other outcome leaves the file for the next start(); there is no retry timer. If
            // the process ends between the answer and this removal, the event is sent again.
            QFile::remove(path);
        }
        emit deliveryFinished(eventId, delivered);
    });
}

}  // namespace quorix
