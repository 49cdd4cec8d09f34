/*
 * Connects tools by API token: a token is checked, verified by a request to the platform, saved in
 * the keyring and only then marked as connected. Keyring work runs on the one-thread pool
 * keyring_, so reads, saves and deletes happen in the order they are queued while the caller goes
 * on. connectionChanges_ counts the changes per platform, which lets a coroutine notice after a
 * wait that a newer connect or disconnect has overtaken it. All requests go through send, which
 * reports transport failures and leaves HTTP statuses to the code that reads the reply.
 */
#include "integrations/integration_service.h"

#include "core/app_log.h"
#include "core/credential_check.h"
#include "core/pool_task.h"
#include "core/reply_size_limit.h"
#include "platform/keychain/keychain_helper.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <chrono>
#include <memory>

namespace quorix {
namespace {

// The idle limit starts again whenever data moves, so a reply that trickles in could go on without
// end; the second limit caps the whole exchange.
constexpr int kRequestIdleTimeoutMs = 30'000;
constexpr int kExchangeTimeoutMs = 60'000;

// loadConnectedPlatforms looks up just these. A platform added here also needs a branch in
// verifyToken, or connecting it ends in an error.
const IntegrationPlatform kTokenPlatforms[] = {IntegrationPlatform::slack, IntegrationPlatform::notion,
                                               IntegrationPlatform::linear};

// The coroutine can resume inside the reply's finished signal, where a direct delete would destroy
// the object that is still emitting; deleteLater waits for the event loop.
struct DeleteLater {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

QString trimmedToken(const QString& token) {
    return token.trimmed();
}

}  // namespace

IntegrationService& IntegrationService::shared() {
    // Created on first use and never deleted, so keyring jobs that hold this pointer are not left
    // with a destroyed object at exit.
    static IntegrationService* instance = new IntegrationService();
    return *instance;
}

IntegrationService::IntegrationService(QObject* parent) : QObject(parent) {
    // send owns each reply through a unique_ptr, so the network manager must not delete it as
    // well.
    session_.setAutoDeleteReplies(false);
    // A single thread keeps the jobs in queue order: a delete queued after a save runs after it.
    keyring_.setMaxThreadCount(1);
}

QString IntegrationService::keychainAccount(IntegrationPlatform platform) {
    // Reading, saving and deleting all use this name; a change to it would leave tokens already
    // stored out of reach.
    return QStringLiteral("integration_") + rawValue(platform);
}

void IntegrationService::setConnectedPlatforms(const QSet<QString>& platforms) {
    // Emits only on a real difference, and leaves connectionChanges_ alone because it records what
    // was found, not a user's change.
    if (platforms == connectedPlatforms_) return;
    connectedPlatforms_ = platforms;
    emit connectedPlatformsChanged();
}

// Queues a keyring change and counts it until it has run, so that waitForKeyringWrites can wait
// for it. The result of work comes back through the future.
template <typename Work>
auto IntegrationService::runKeyringWrite(Work work) {
    {
        // Counted before it is queued: otherwise a waiter could see zero while the write is still
        // about to be handed to the pool.
        const std::lock_guard lock(keyringWritesMutex_);
        ++pendingKeyringWrites_;
    }
    return runOnPool(keyring_, [this, work = std::move(work)] {
        // The guard lowers the count even if work throws, and after work has run, so a count of
        // zero means that the writes are over.
        const auto counted = qScopeGuard([this] {
            const std::lock_guard lock(keyringWritesMutex_);
            --pendingKeyringWrites_;
            keyringWritesDone_.notify_all();
        });
        return work();
    });
}

void IntegrationService::changeConnection(IntegrationPlatform platform, bool connected) {
    // The count goes up even when the set stays the same. Comparing sets alone would miss a
    // connect and a disconnect that cancel each other out during a wait.
    ++connectionChanges_[rawValue(platform)];
    if (connected) {
        connectedPlatforms_.insert(rawValue(platform));
    } else {
        connectedPlatforms_.remove(rawValue(platform));
    }
    emit connectedPlatformsChanged();
}

QCoro::Task<> IntegrationService::loadConnectedPlatforms() {
    // Taken before the read is queued, so a change made at any point during the read shows up as a
    // different count.
    const QHash<QString, quint64> changesBefore = connectionChanges_;
    QFuture<QSet<QString>> stored = runOnPool(keyring_, [] {
        QSet<QString> found;
        for (const IntegrationPlatform platform : kTokenPlatforms) {
            if (KeychainHelper::read(keychainAccount(platform))) found.insert(rawValue(platform));
        }
        return found;
    });
    QPointer<IntegrationService> self(this);
    const QSet<QString> found = co_await stored;
    // The service may have been destroyed during the wait; no member is touched before this check.
    if (self == nullptr) co_return;
    // A tool connected or disconnected while the keyring was read keeps what that change made it.
    QSet<QString> platforms;
    for (const IntegrationPlatform platform : kTokenPlatforms) {
        const QString name = rawValue(platform);
        const bool changed = connectionChanges_.value(name) != changesBefore.value(name);
        // If the count for a platform went from 2 to 3 during the read, the current set decides;
        // if it is still 2, the keyring's answer does.
        if (changed ? connectedPlatforms_.contains(name) : found.contains(name)) platforms.insert(name);
    }
    setConnectedPlatforms(platforms);
}

// Any complete HTTP reply counts as success here, an error status included; the caller reads
// answer.status. An error means that the request could not be made, or that its reply did not
// arrive whole.
QCoro::Task<std::expected<IntegrationReply, IntegrationError>> IntegrationService::send(IntegrationPlatform platform,
                                                                                       IntegrationRequest request) {
    const auto address = IntegrationEndpoints::fromSettings().address(platform, request.path);
    if (!address) {
        co_return std::unexpected(IntegrationError::apiError(rawValue(platform) + QStringLiteral(": the API address is not https")));
    }
    QNetworkRequest networkRequest(*address);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);
    networkRequest.setTransferTimeout(kRequestIdleTimeoutMs);
    // A redirect would carry the token to another address: never followed.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!extraCas_.isEmpty()) {
        // Starts from the default configuration so that the extra certificates add to the usual
        // ones and do not replace them.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCas_);
        networkRequest.setSslConfiguration(ssl);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(
        session_.sendCustomRequest(networkRequest, request.method, request.body));
    bool exchangeTimedOut = false;
    QTimer exchangeTimer;
    exchangeTimer.setSingleShot(true);
    QPointer<QNetworkReply> watched(reply.get());
    QObject::connect(&exchangeTimer, &QTimer::timeout, reply.get(), [&exchangeTimedOut, watched] {
        // The flag is set before abort(), which can finish the reply at once and resume the
        // coroutine; that code reads the flag to word the error.
        exchangeTimedOut = true;
        if (watched) watched->abort();
    });
    exchangeTimer.start(kExchangeTimeoutMs);
    // Attached before the wait, so that the limit is in place while the body arrives.
    const ReplySizeLimit* sizeLimit = ReplySizeLimit::watch(reply.get());
    co_await reply.get();
    exchangeTimer.stop();
    // Comes before the general error handling, which would describe a cancelled reply as a
    // time-out.
    if (sizeLimit->exceeded()) {
        co_return std::unexpected(IntegrationError::network(static_cast<int>(reply->error()), sizeLimit->errorText()));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const int code = static_cast<int>(error);
    // Connection, time-out and TLS failures, and a reply cut off or garbled on the way; not the
    // errors Qt derives from a complete reply's status (it names status 400 a protocol error).
    const bool transferFailed = (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError ||
                                error == QNetworkReply::ProtocolFailure;
    // A 404 sets error 203 but has a valid status, so it passes on as a reply. A refused
    // connection has code 1 and no status, and a connection lost halfway has a status but a code
    // below 200; both are failures.
    if (error != QNetworkReply::NoError && (!status.isValid() || transferFailed)) {
        // A reply stopped by abort() ends as a cancelled operation, so that code is worded as a
        // time-out too.
        const bool timedOut = exchangeTimedOut || error == QNetworkReply::OperationCanceledError ||
                              error == QNetworkReply::TimeoutError;
        co_return std::unexpected(
            IntegrationError::network(code, timedOut ? QStringLiteral("The request timed out.") : reply->errorString()));
    }
    IntegrationReply answer;
    if (status.isValid()) answer.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs()) answer.headers.append(pair);
    answer.body = reply->readAll();
    co_return answer;
}

// Checks from cheap to costly: empty, general credential rules, the platform's own form, and last
// the request. A token that fails an earlier check is not sent. Nothing is stored here; that is
// left to connect.
QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> IntegrationService::verifyToken(
    QString token, IntegrationPlatform platform) {
    const QString trimmed = trimmedToken(token);
    if (trimmed.isEmpty()) {
        co_return std::unexpected(IntegrationError::invalidToken(platform, QStringLiteral("Token is empty")));
    }
    if (const auto problem = credentialProblem(trimmed, QStringLiteral("token"))) {
        co_return std::unexpected(IntegrationError::invalidToken(platform, *problem));
    }
    if (platform == IntegrationPlatform::slack) {
        auto checking = verifySlackToken(trimmed);
        co_return co_await checking;
    }
    if (platform == IntegrationPlatform::notion) {
        auto checking = verifyNotionToken(trimmed);
        co_return co_await checking;
    }
    if (platform == IntegrationPlatform::linear) {
        auto checking = verifyLinearToken(trimmed);
        co_return co_await checking;
    }
    // Reached by each platform without a branch above.
    co_return std::unexpected(
        IntegrationError::apiError(QStringLiteral("Verification not implemented for ") + rawValue(platform)));
}

QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> IntegrationService::verifySlackToken(
    QString token) {
    // The form is tested first, so that a string of the wrong shape gets an answer without a
    // request.
    if (!IntegrationWire::hasSlackTokenForm(token)) {
        co_return std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::slack, IntegrationWire::slackTokenFormMessage()));
    }
    auto sending = send(IntegrationPlatform::slack, IntegrationWire::slackVerification(token));
    const auto reply = co_await sending;
    if (!reply) co_return std::unexpected(reply.error());
    co_return IntegrationWire::readSlackVerification(*reply);
}

QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> IntegrationService::verifyNotionToken(
    QString token) {
    if (!IntegrationWire::hasNotionTokenForm(token)) {
        co_return std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::notion, IntegrationWire::notionTokenFormMessage()));
    }
    auto sending = send(IntegrationPlatform::notion, IntegrationWire::notionVerification(token));
    const auto reply = co_await sending;
    // A transport failure keeps its own kind, so being offline is not reported as a rejected
    // token.
    if (!reply) co_return std::unexpected(reply.error());
    co_return IntegrationWire::readNotionVerification(*reply);
}

QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> IntegrationService::verifyLinearToken(
    QString token) {
    if (!IntegrationWire::hasLinearTokenForm(token)) {
        co_return std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::linear, IntegrationWire::linearTokenFormMessage()));
    }
    auto sending = send(IntegrationPlatform::linear, IntegrationWire::linearVerification(token));
    const auto reply = co_await sending;
    if (!reply) co_return std::unexpected(reply.error());
    // send has judged only the transfer; whether the platform accepted the token is decided here,
    // from the status and body of the reply.
    co_return IntegrationWire::readLinearVerification(*reply);
}

QCoro::Task<std::expected<IntegrationService::VerifyResult, IntegrationError>> IntegrationService::connect(
    IntegrationPlatform platform, QString token) {
    // Trimmed here as well as in verifyToken, so that the text saved is the text that was
    // verified.
    const QString trimmed = trimmedToken(token);
    QPointer<IntegrationService> self(this);
    auto verifying = verifyToken(trimmed, platform);
    const auto verified = co_await verifying;
    if (!verified) {
        // Logs the fixed class of the failure and not its text, which may quote the platform's
        // reply.
        qCWarning(AppLog::integration()).noquote()
            << QStringLiteral("%1 connect/verify failed: %2").arg(rawValue(platform), logDescription(verified.error()));
        co_return std::unexpected(verified.error());
    }
    // A locked keyring waits for its unlock prompt: the write runs on the keyring thread.
    const quint64 changesBefore = connectionChanges_.value(rawValue(platform));
    // The job holds its own copies of the token and platform. If the count was 4 before it and a
    // disconnect makes it 5 meanwhile, the platform is not marked as connected, and the delete
    // queued behind this save removes the token.
    auto saving = runKeyringWrite([trimmed, platform] { return KeychainHelper::save(trimmed, keychainAccount(platform)); });
    const auto saved = co_await saving;
    if (!saved) {
        // logDescription recognises this case by the opening words, so the two must change
        // together.
        const auto error = IntegrationError::apiError(QStringLiteral("Token verified, but failed to save it to the keyring: ") +
                                                      saved.error().localizedDescription());
        qCWarning(AppLog::integration()).noquote()
            << QStringLiteral("%1 connect/verify failed: %2").arg(rawValue(platform), logDescription(error));
        co_return std::unexpected(error);
    }
    // A disconnect made while the token was being written wins (its delete runs after the write).
    if (self && connectionChanges_.value(rawValue(platform)) == changesBefore) changeConnection(platform, true);
    qCInfo(AppLog::integration()).noquote()
        << QStringLiteral("Verified + connected %1: %2").arg(rawValue(platform), AppLog::privateValue(verified->displayName));
    // Returned even when a disconnect has won meanwhile: the result tells that the token was
    // verified and saved, not that the platform is still connected.
    co_return *verified;
}

// The platform counts as disconnected at once; the future finishes when the keyring delete has
// run. Raising the count first makes a pending load or connect yield to this change.
QFuture<void> IntegrationService::disconnect(IntegrationPlatform platform) {
    changeConnection(platform, false);
    return runKeyringWrite([platform] { KeychainHelper::deleteItem(keychainAccount(platform)); });
}

// Blocks the calling thread until no write is queued or running. A negative timeout waits without
// limit and returns true; otherwise false means that writes were still pending when the time ran
// out, and 0 only checks.
bool IntegrationService::waitForKeyringWrites(int timeoutMs) {
    std::unique_lock lock(keyringWritesMutex_);
    const auto done = [this] { return pendingKeyringWrites_ == 0; };
    if (timeoutMs < 0) {
        keyringWritesDone_.wait(lock, done);
        return true;
    }
    return keyringWritesDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

QCoro::Task<std::expected<std::vector<LinearIssueRecord>, IntegrationError>> IntegrationService::searchLinearIssues(
    QString query) {
    // Reads the token from the keyring for each search and does not consult connectedPlatforms_.
    // The read queues behind earlier writes, so a search started after a disconnect sees the
    // result of its delete.
    QFuture<std::optional<QByteArray>> reading =
        runOnPool(keyring_, [] { return KeychainHelper::read(keychainAccount(IntegrationPlatform::linear)); });
    const std::optional<QByteArray> stored = co_await reading;
    if (!stored) co_return std::unexpected(IntegrationError::notConnected(IntegrationPlatform::linear));
    const QString token = QString::fromUtf8(*stored);
    // A token stored before tokens were checked is never sent either.
    if (const auto problem = credentialProblem(token, QStringLiteral("token"))) {
        co_return std::unexpected(IntegrationError::invalidToken(IntegrationPlatform::linear, *problem));
    }
    // The query and the token travel in one request, built by IntegrationWire; send adds the
    // address, the limits and the certificates.
    auto sending = send(IntegrationPlatform::linear, IntegrationWire::linearIssueSearch(token, query));
    const auto reply = co_await sending;
    if (!reply) co_return std::unexpected(reply.error());
    // A reply runs to megabytes: it is read on the pool, not on the window's thread.
    auto parsing = runOnPool([answer = *reply] { return IntegrationWire::readLinearIssueSearch(answer); });
    // The parsing job works on its own copy of the reply, and a parse error reaches the caller
    // unchanged.
    co_return co_await parsing;
}

}  // namespace quorix
