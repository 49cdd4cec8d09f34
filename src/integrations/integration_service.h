#pragma once

#include "integrations/integration_error.h"
#include "integrations/integration_wire.h"

#include <QFuture>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <expected>
#include <mutex>
#include <vector>

namespace quorix {

// The user's own Slack, Notion and Linear tokens: verified against the tool before they are kept
// in the keychain (account "integration_" + the platform's raw value), forgotten on request, and
// which tools are connected. One instance, main thread; the keyring is read and written on a
// thread of the service's own, one access at a time in the order asked. Tokens are never logged.
class IntegrationService : public QObject {
    Q_OBJECT

public:
    using VerifyResult = IntegrationVerifyResult;

    static IntegrationService& shared();
    explicit IntegrationService(QObject* parent = nullptr);

    // The raw values of the tools whose token is stored.
    const QSet<QString>& connectedPlatforms() const { return connectedPlatforms_; }
    // Assigns the whole set; an equal set notifies no one.
    void setConnectedPlatforms(const QSet<QString>& platforms);

    // Fills connectedPlatforms from the keychain, read off the main thread. A connect or
    // disconnect made while it reads wins over what it read.
    QCoro::Task<> loadConnectedPlatforms();

    // Tests the token against the tool; stores nothing and logs nothing.
    QCoro::Task<std::expected<VerifyResult, IntegrationError>> verifyToken(QString token, IntegrationPlatform platform);
    // Verifies, then stores the trimmed token and marks the tool connected.
    QCoro::Task<std::expected<VerifyResult, IntegrationError>> connect(IntegrationPlatform platform, QString token);
    // Unmarks the tool at once and deletes the stored token on the keyring thread (finished when
    // the future is); never fails.
    QFuture<void> disconnect(IntegrationPlatform platform);
    // Blocks until the token writes and deletions asked so far are done, at most timeoutMs (-1: no
    // bound); false when some are still pending. Reads (the launch's load, a search's token) are
    // not waited for: one waiting on an unlock prompt holds nothing that must be kept. The quit
    // calls it.
    bool waitForKeyringWrites(int timeoutMs = -1);
    // The Linear issues matching `query` (at most 10) with the stored Linear token.
    QCoro::Task<std::expected<std::vector<LinearIssueRecord>, IntegrationError>> searchLinearIssues(QString query);

    // Certificates trusted in addition to the system's (a loopback test peer's own authority).
    void setAdditionalCaCertificates(const QList<QSslCertificate>& certificates) { extraCas_ = certificates; }

    static QString keychainAccount(IntegrationPlatform platform);

signals:
    void connectedPlatformsChanged();

private:
    QCoro::Task<std::expected<IntegrationReply, IntegrationError>> send(IntegrationPlatform platform,
                                                                        IntegrationRequest request);
    QCoro::Task<std::expected<VerifyResult, IntegrationError>> verifySlackToken(QString token);
    QCoro::Task<std::expected<VerifyResult, IntegrationError>> verifyNotionToken(QString token);
    QCoro::Task<std::expected<VerifyResult, IntegrationError>> verifyLinearToken(QString token);
    void changeConnection(IntegrationPlatform platform, bool connected);
    // Queues a write or deletion on the keyring thread, counted until it has run.
    template <typename Work>
    auto runKeyringWrite(Work work);

    QNetworkAccessManager session_;
    QSet<QString> connectedPlatforms_;
    QList<QSslCertificate> extraCas_;
    // Per tool (raw value): how often its connection changed, so a connect or a load that read
    // the keyring knows whether that tool was connected or disconnected meanwhile.
    QHash<QString, quint64> connectionChanges_;
    // Writes and deletions queued on the keyring thread and not yet carried out.
    std::mutex keyringWritesMutex_;
    std::condition_variable keyringWritesDone_;
    int pendingKeyringWrites_ = 0;
    // Every keyring access, in order; destroyed first, waiting for what is under way.
    QThreadPool keyring_;
};

}  // namespace quorix
