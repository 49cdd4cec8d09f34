/*
 * Runs the model downloader against small HTTP servers on the local machine and looks at what
 * reaches the disk. Most tests queue a scripted reply, start a download through a helper that
 * waits for its single outcome, then inspect the destination folder. The rule behind them is that
 * a file appears under its final name only after a complete, verified download. The last test
 * drives the downloader directly, because it has to act while a transfer is still running.
 */
#include "speech/model_downloader.h"
#include "support/core_application.h"
#include "support/loopback_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorix::test {
namespace {

// A file that cannot be opened reads as empty, so comparing with the non-empty body also fails
// when the file is missing.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ModelDownload : public ::testing::Test {
protected:
    void SetUp() override {
        ensureCoreApplication();
        serverPtr = std::make_unique<LoopbackHttpServer>();  // needs the application to exist
    }

    // Turns the callback into a return value by waiting up to 10 seconds for it. A timeout records
    // a test failure and returns an error, so callers can inspect the result either way.
    std::expected<QString, QString> run(const ModelDownloadRequest& request, int* progressCalls = nullptr) {
        ModelDownloader downloader;
        if (progressCalls) QObject::connect(&downloader, &ModelDownloader::progress, [progressCalls] { ++*progressCalls; });
        std::optional<std::expected<QString, QString>> outcome;
        downloader.download(request, [&](std::expected<QString, QString> o) { outcome = std::move(o); });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
        return outcome.value_or(std::unexpected(QStringLiteral("no outcome")));
    }

    // No test creates the Models folder, so the downloader has to make it before writing.
    QString destination() const { return dir.filePath(QStringLiteral("Models/model.bin")); }

    QTemporaryDir dir;
    // Held by pointer because fixture members are constructed before SetUp runs.
    std::unique_ptr<LoopbackHttpServer> serverPtr;
    LoopbackHttpServer& server() { return *serverPtr; }
    // The ending differs from the filler, so a body with its tail missing or out of place does not
    // compare equal.
    const QByteArray body = QByteArray(300'000, 'w') + QByteArray("end");
};

TEST_F(ModelDownload, FileIsCheckedThenMovedIntoPlace) {
    server().enqueueReply({200, body, "application/octet-stream", {}});
    int progressCalls = 0;
    const QByteArray sha = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const auto outcome = run({server().url(QStringLiteral("/models/model.bin")), destination(), sha}, &progressCalls);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().toStdString();
    EXPECT_EQ(*outcome, destination());
    EXPECT_EQ(readAll(destination()), body);
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(server().requests().front().path, QByteArray("/models/model.bin"));
    // This looks at the folder holding the model, not at the file: other users must not be able to
    // list it.
    EXPECT_EQ(QFile::permissions(QFileInfo(destination()).absolutePath()) & QFileDevice::ReadOther, 0);
}

TEST_F(ModelDownload, FailuresLeaveNothingUnderTheModelsName) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<QByteArray> sha;
    };
    // The wrong checksum has the 64 hex digits of a real SHA-256, so it is the comparison that
    // fails. The other two cases carry no checksum and must fail on the HTTP status alone.
    const Case cases[] = {
        {"checksum mismatch", {200, body, "application/octet-stream", {}}, QByteArray(64, 'a')},
        {"not found", {404, "missing", "text/plain", {}}, std::nullopt},
        {"server error", {500, "", "text/plain", {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        server().enqueueReply(c.reply);
        const auto outcome = run({server().url(QStringLiteral("/model.bin")), destination(), c.sha});
        EXPECT_FALSE(outcome.has_value()) << c.name;
        EXPECT_FALSE(QFile::exists(destination())) << c.name;
        // Hidden files are counted too, so a partial download under a dotted name would be
        // noticed. A folder that was never created also lists as empty.
        EXPECT_EQ(QDir(QFileInfo(destination()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 0)
            << c.name << ": temporary file left behind";
    }
}

TEST_F(ModelDownload, OnlyHttpsOrLoopbackAddressesAreFetched) {
    // Both scheme and host decide: https may go to any host, plain http only to this machine, and
    // other schemes are refused even for a loopback address.
    const std::pair<const char*, bool> cases[] = {
        {"https://models.example.org/m.bin", true},
        {"http://127.0.0.1:8080/m.bin", true},
        {"http://localhost/m.bin", true},
        {"http://[::1]/m.bin", true},
        {"http://models.example.org/m.bin", false},
        {"ftp://127.0.0.1/m.bin", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(ModelDownloader::isAllowedAddress(QUrl(QString::fromLatin1(url))), allowed) << url;
    }
    const auto refused = run({QUrl(QStringLiteral("http://models.example.org/m.bin")), destination(), std::nullopt});
    EXPECT_FALSE(refused.has_value());
    EXPECT_TRUE(server().requests().isEmpty());
}

TEST_F(ModelDownload, QuittingCancelsARunningDownloadAndLeavesNoFile) {
    // A server that accepts the connection and never answers: the download is still running at quit.
    QTcpServer silent;
    // With no port given the system picks a free one, so listening must come before the address is
    // built from serverPort().
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held.append(silent.nextPendingConnection()); });

    ModelDownloader downloader;
    std::optional<std::expected<QString, QString>> outcome;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/model.bin").arg(silent.serverPort()));
    downloader.download({url, destination(), std::nullopt},
                        [&](std::expected<QString, QString> o) { outcome = std::move(o); });
    // Waits for the connection so that the quit signal meets a transfer in progress rather than
    // one not yet begun.
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }, 10000));

    // Raises the signal without quitting, so events are still processed afterwards and the
    // cancelled download can report its outcome.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
    EXPECT_FALSE(outcome->has_value());
    EXPECT_FALSE(QFile::exists(destination()));

    // After quit a new download fails instead of starting network work.
    std::optional<std::expected<QString, QString>> late;
    // The same downloader and address are used while the server still listens, so it is the
    // earlier quit that makes this attempt fail. The failure still arrives through the callback.
    downloader.download({url, destination(), std::nullopt},
                        [&](std::expected<QString, QString> o) { late = std::move(o); });
    ASSERT_TRUE(waitUntil([&] { return late.has_value(); }, 10000));
    EXPECT_FALSE(late->has_value());
}

}  // namespace
}  // namespace quorix::test
