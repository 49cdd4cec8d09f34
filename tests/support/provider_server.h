#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QSslSocket;

namespace quorix::test {

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;
    QList<std::pair<QByteArray, QByteArray>> headers;  // names as sent
    QByteArray body;

    // The value of a header (names compared without case), or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
    nlohmann::ordered_json json() const;
};

// JSON text of objects nested `depth` deep: {"a":{"a":...{"a":1}...}}.
QByteArray nestedJsonObject(int depth);

// One scripted reply: a status and a body, or a stall that never answers.
struct ScriptedReply {
    // How the reply ends: whole; the status, the headers (with the full Content-Length) and
    // `sentBodyBytes` of the body, then nothing more while the connection stays open; the same,
    // then the connection is closed; or `body` followed by `streamedBytes` of filler, written a
    // piece at a time as the client takes them, with no Content-Length (the body ends when the
    // connection closes), so no reply of that size is ever held in memory.
    enum class Ending { complete, stallsAfterHeaders, cutMidBody, streamed };

    int status = 200;
    QByteArray body;
    bool stall = false;
    int delayMs = 0;  // answer after this long (the event loop keeps running meanwhile)
    QList<std::pair<QByteArray, QByteArray>> headers;  // sent in addition to the usual ones
    Ending ending = Ending::complete;
    qsizetype sentBodyBytes = 0;
    qint64 streamedBytes = 0;

    ScriptedReply delayed(int milliseconds) const {
        ScriptedReply copy = *this;
        copy.delayMs = milliseconds;
        return copy;
    }

    static ScriptedReply json(const nlohmann::ordered_json& body, int status = 200);
    static ScriptedReply raw(int status, QByteArray body);
    static ScriptedReply stalled();
    // `reply`'s status and headers, then `bodyBytes` of its body, then silence.
    static ScriptedReply stalledAfterHeaders(ScriptedReply reply, qsizetype bodyBytes = 0);
    // `reply`'s status and headers and the first half of its body, then the connection closes.
    static ScriptedReply cutMidBody(ScriptedReply reply);
    // `reply`'s status, headers and body, then `fillerBytes` of spaces streamed after it.
    static ScriptedReply streamed(ScriptedReply reply, qint64 fillerBytes);
    // `reply` with the JSON string "<marker>" replaced by `jsonText`, for values no test could
    // build (a tool input nested thousands deep). Where the marker sits inside a string (the
    // arguments text of a chat completion), `jsonText` is put there as that string's content.
    static ScriptedReply withJsonInPlaceOf(ScriptedReply reply, const QByteArray& marker, const QByteArray& jsonText);

    // Replies in the providers' own formats.
    static ScriptedReply claudeToolUse(const QString& toolName, const nlohmann::ordered_json& input);
    static ScriptedReply claudeText(const QString& text);
    static ScriptedReply openAIToolCall(const QString& functionName, const nlohmann::ordered_json& arguments);
    static ScriptedReply openAIText(const QString& text);
    static ScriptedReply geminiFunctionCall(const QString& name, const nlohmann::ordered_json& args,
                                            const std::optional<QString>& thoughtSignature = std::nullopt);
    // A tool call that comes with text of its own (the model says something before it calls).
    static ScriptedReply claudeTextAndToolUse(const QString& text, const QString& toolName,
                                              const nlohmann::ordered_json& input);
    static ScriptedReply openAITextAndToolCall(const QString& text, const QString& functionName,
                                               const nlohmann::ordered_json& arguments);
    static ScriptedReply geminiTextAndFunctionCall(const QString& text, const QString& name,
                                                   const nlohmann::ordered_json& args);
    static ScriptedReply geminiText(const QString& text);
};

// A loopback HTTPS server speaking HTTP/1.1 as the providers do: it records every request and
// answers each with the next scripted reply (a 500 when the script is empty), or with what its
// responder says. Its certificate
// is self-signed, made with openssl at first use; clients trust caCertificates() for their
// requests to it.
class ProviderTestServer : public QTcpServer {
    Q_OBJECT

public:
    explicit ProviderTestServer(QObject* parent = nullptr);
    ~ProviderTestServer() override;

    // False (with the reason in errorText()) when the certificate or the listener failed.
    bool start();
    QString errorText() const { return error_; }

    QUrl baseUrl() const;  // https://127.0.0.1:<port>
    QList<QSslCertificate> caCertificates() const { return {certificate_}; }

    void enqueue(ScriptedReply reply) { script_.push_back(std::move(reply)); }
    // Drops the replies no request has taken yet.
    void discardUnusedReplies() { script_.clear(); }
    const QList<RecordedRequest>& requests() const { return requests_; }

    // Answers requests itself instead of the script (peers with their own protocol logic).
    void setResponder(std::function<ScriptedReply(const RecordedRequest&)> responder) { responder_ = std::move(responder); }
    // Answers the oldest request left waiting by a stalled reply; false when none waits.
    bool answerStalled(ScriptedReply reply);
    // Called with each request as it arrives, before it is answered.
    void onRequest(std::function<void(const RecordedRequest&)> callback) { onRequest_ = std::move(callback); }
    // The largest number of requests that were waiting for their answer at the same time.
    int maxInFlight() const { return maxInFlight_; }
    // While silent, connections are accepted and then left alone: no handshake, no answer (a
    // captive portal or a stalled proxy). Connections accepted meanwhile stay silent.
    void setSilent(bool silent) { silent_ = silent; }
    int silentConnections() const { return static_cast<int>(silentConnections_.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(QSslSocket* socket);
    void send(QSslSocket* socket, const ScriptedReply& reply);
    void stream(QSslSocket* socket, qint64 fillerBytes);

    QSslCertificate certificate_;
    QSslKey key_;
    QString error_;
    std::deque<ScriptedReply> script_;
    QList<RecordedRequest> requests_;
    QList<QPointer<QSslSocket>> stalled_;
    std::function<void(const RecordedRequest&)> onRequest_;
    std::function<ScriptedReply(const RecordedRequest&)> responder_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    bool silent_ = false;
    QList<QPointer<QTcpSocket>> silentConnections_;
};

}  // namespace quorix::test
