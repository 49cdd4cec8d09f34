#include "support/provider_server.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace quorix::test {

namespace {

using Json = nlohmann::ordered_json;

// An empty error means that both PEM texts were read; otherwise start() passes the error on and
// does not listen.
struct Credentials {
    QByteArray certificatePem;
    QByteArray keyPem;
    QString error;
};

// A self-signed certificate for 127.0.0.1, made once per test process.
const Credentials& credentials() {
    // The static keeps the outcome of the first call, so a failure is kept as well and openssl is
    // not tried again in this process.
    static const Credentials made = [] {
        Credentials result;
        QTemporaryDir folder;
        if (!folder.isValid()) {
            result.error = QStringLiteral("no temporary folder for the test certificate");
            return result;
        }
        const QString cert = folder.filePath(QStringLiteral("cert.pem"));
        const QString key = folder.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        // waitForFinished() is also false when openssl could not be started at all; the standard
        // error text added to the message is then empty.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            result.error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
            return result;
        }
        QFile certFile(cert);
        QFile keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("cannot read the test certificate");
            return result;
        }
        // Both files are read into memory here because the temporary folder is deleted when the
        // lambda returns.
        result.certificatePem = certFile.readAll();
        result.keyPem = keyFile.readAll();
        return result;
    }();
    return made;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 307: return "Temporary Redirect";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Other codes still need some text to fill the status line; 418, for example, goes out as "418
    // Status".
    default: return "Status";
    }
}

QByteArray dump(const Json& value) {
    const std::string text = value.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Compares names without regard to case and returns the first match when a header was sent twice.
// A header sent with an empty value gives an empty array, not nullopt.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Parses on each call and throws nlohmann's parse_error when the body is empty or not JSON.
Json RecordedRequest::json() const { return Json::parse(body.constBegin(), body.constEnd()); }

ScriptedReply ScriptedReply::json(const Json& body, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = dump(body);
    return reply;
}

ScriptedReply ScriptedReply::raw(int status, QByteArray body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The status 0 does not reach the client by way of readFrom(), which sees stall first and parks
// the socket; the real answer is given later to answerStalled().
ScriptedReply ScriptedReply::stalled() {
    ScriptedReply reply;
    reply.status = 0;
    reply.stall = true;
    return reply;
}

// The announced Content-Length stays that of the full body, so a client that got less keeps
// waiting. The count is capped at the body: 50 asked of a 10-byte body gives 10.
ScriptedReply ScriptedReply::stalledAfterHeaders(ScriptedReply reply, qsizetype bodyBytes) {
    reply.ending = Ending::stallsAfterHeaders;
    reply.sentBodyBytes = std::min(bodyBytes, reply.body.size());
    return reply;
}

// Half the body, rounded down, is sent under the full Content-Length before the connection closes:
// of 101 bytes the client gets 50 and can tell that 51 are absent.
ScriptedReply ScriptedReply::cutMidBody(ScriptedReply reply) {
    reply.ending = Ending::cutMidBody;
    reply.sentBodyBytes = reply.body.size() / 2;
    return reply;
}

// fillerBytes comes on top of the reply's own body. The filler is spaces, which JSON allows after
// a value, so a JSON body stays valid however long it grows.
ScriptedReply ScriptedReply::streamed(ScriptedReply reply, qint64 fillerBytes) {
    reply.ending = Ending::streamed;
    reply.streamedBytes = fillerBytes;
    return reply;
}

// Puts raw JSON text where a quoted marker stands, for text that should not pass through the Json
// type first. A body without the marker comes back unchanged.
ScriptedReply ScriptedReply::withJsonInPlaceOf(ScriptedReply reply, const QByteArray& marker, const QByteArray& jsonText) {
    // The marker with escaped quotes, as it looks when the JSON around it was itself dumped into a
    // string, as in the arguments of openAIToolCall().
    const QByteArray inString = "\\\"" + marker + "\\\"";
    if (reply.body.contains(inString)) {
        QByteArray escaped = jsonText;
        // Backslashes are doubled first; the other way round, those just added before the quotes
        // would be doubled too. {"a":1} becomes {\"a\":1}.
        escaped.replace('\\', "\\\\").replace('"', "\\\"");
        reply.body.replace(inString, escaped);
    } else {
        reply.body.replace('"' + marker + '"', jsonText);
    }
    return reply;
}

// Builds the text directly, with no nested Json value. Depth 2 gives {"a":{"a":1}}, 13 bytes: five
// to open and one to close each level, plus the 1. Depth 0 gives just 1, which is not an object.
QByteArray nestedJsonObject(int depth) {
    QByteArray text;
    text.reserve(depth * 6 + 1);
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += '1';
    text += QByteArray(depth, '}');
    return text;
}

// The input goes in as a JSON object, unlike the OpenAI replies, where the arguments are a string
// that holds JSON.
ScriptedReply ScriptedReply::claudeToolUse(const QString& toolName, const Json& input) {
    return json(Json{{"id", "msg_1"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "tool_use"},
                                                   {"id", "toolu_1"},
                                                   {"name", toolName.toStdString()},
                                                   {"input", input}}})},
                     {"stop_reason", "tool_use"}});
}

ScriptedReply ScriptedReply::claudeText(const QString& text) {
    return json(Json{{"id", "msg_1"},
                     {"type", "message"},
                     {"content", Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}})},
                     {"stop_reason", "end_turn"}});
}

// arguments.dump() makes the arguments a string inside the reply, so the client has to parse
// twice, and their quotes appear escaped in the body.
ScriptedReply ScriptedReply::openAIToolCall(const QString& functionName, const Json& arguments) {
    const Json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", Json{{"name", functionName.toStdString()}, {"arguments", arguments.dump()}}}};
    return json(Json{{"id", "chatcmpl-1"},
                     {"object", "chat.completion"},
                     {"choices", Json::array({Json{{"index", 0},
                                                   {"message", Json{{"role", "assistant"},
                                                                    {"content", nullptr},
                                                                    {"tool_calls", Json::array({call})}}},
                                                   {"finish_reason", "tool_calls"}}})}});
}

ScriptedReply ScriptedReply::openAIText(const QString& text) {
    return json(Json{{"id", "chatcmpl-1"},
                     {"choices", Json::array({Json{{"index", 0},
                                                   {"message", Json{{"role", "assistant"}, {"content", text.toStdString()}}},
                                                   {"finish_reason", "stop"}}})}});
}

ScriptedReply ScriptedReply::geminiFunctionCall(const QString& name, const Json& args,
                                                const std::optional<QString>& thoughtSignature) {
    Json part{{"functionCall", Json{{"name", name.toStdString()}, {"args", args}}}};
    // The signature sits beside functionCall in the same part, not inside it. Without a value the
    // key is left out altogether rather than set to null.
    if (thoughtSignature) part["thoughtSignature"] = thoughtSignature->toStdString();
    return json(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({part})}}},
                                                      {"finishReason", "STOP"}}})}});
}

ScriptedReply ScriptedReply::geminiText(const QString& text) {
    const Json part{{"text", text.toStdString()}};
    return json(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({part})}}},
                                                      {"finishReason", "STOP"}}})}});
}

// The text block comes before the tool block in one content array, so a client has to look past
// the first element to find the call.
ScriptedReply ScriptedReply::claudeTextAndToolUse(const QString& text, const QString& toolName, const Json& input) {
    return json(Json{{"id", "msg_1"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "text"}, {"text", text.toStdString()}},
                                              Json{{"type", "tool_use"},
                                                   {"id", "toolu_1"},
                                                   {"name", toolName.toStdString()},
                                                   {"input", input}}})},
                     {"stop_reason", "tool_use"}});
}

ScriptedReply ScriptedReply::openAITextAndToolCall(const QString& text, const QString& functionName, const Json& arguments) {
    const Json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", Json{{"name", functionName.toStdString()}, {"arguments", arguments.dump()}}}};
    return json(Json{{"id", "chatcmpl-1"},
                     {"choices", Json::array({Json{{"index", 0},
                                                   {"message", Json{{"role", "assistant"},
                                                                    {"content", text.toStdString()},
                                                                    {"tool_calls", Json::array({call})}}},
                                                   {"finish_reason", "tool_calls"}}})}});
}

ScriptedReply ScriptedReply::geminiTextAndFunctionCall(const QString& text, const QString& name, const Json& args) {
    // Text and call are two separate parts of one candidate, the text first.
    const Json parts = Json::array({Json{{"text", text.toStdString()}},
                                    Json{{"functionCall", Json{{"name", name.toStdString()}, {"args", args}}}}});
    return json(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", parts}}},
                                                      {"finishReason", "STOP"}}})}});
}

ProviderTestServer::ProviderTestServer(QObject* parent) : QTcpServer(parent) {}

ProviderTestServer::~ProviderTestServer() {
    // A socket whose client has gone deletes itself, which turns its QPointer null; only those
    // still held open are aborted.
    for (const QPointer<QSslSocket>& socket : stalled_) {
        if (socket) socket->abort();
    }
    for (const QPointer<QTcpSocket>& socket : silentConnections_) {
        if (socket) socket->abort();
    }
}

bool ProviderTestServer::start() {
    const Credentials& made = credentials();
    if (!made.error.isEmpty()) {
        error_ = made.error;
        return false;
    }
    certificate_ = QSslCertificate(made.certificatePem, QSsl::Pem);
    // The algorithm has to match the kind of key that credentials() asks openssl for; with another
    // one the key loads as null and start() fails.
    key_ = QSslKey(made.keyPem, QSsl::Ec, QSsl::Pem);
    if (certificate_.isNull() || key_.isNull()) {
        error_ = QStringLiteral("the test certificate or key did not load");
        return false;
    }
    // Port 0 lets the system pick a free port, so servers running side by side do not collide;
    // baseUrl() reads the port back.
    if (!listen(QHostAddress::LocalHost, 0)) {
        error_ = errorString();
        return false;
    }
    return true;
}

QUrl ProviderTestServer::baseUrl() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
}

void ProviderTestServer::incomingConnection(qintptr descriptor) {
    // The TCP connection is accepted but no TLS handshake begins, so a client waits in its
    // handshake. The setting is looked at once per connection, when it arrives.
    if (silent_) {
        auto* held = new QTcpSocket(this);
        if (!held->setSocketDescriptor(descriptor)) {
            delete held;
            return;
        }
        connect(held, &QTcpSocket::disconnected, held, &QObject::deleteLater);
        silentConnections_.append(held);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    // Only the client's certificate goes unchecked here; whether the client accepts the server's
    // is up to the client.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The certificate and key must be set by now, as the handshake presents them.
    socket->startServerEncryption();
}

// Runs for each batch of decrypted bytes, which may hold just part of a request. The bytes so far
// live in a property of the socket, so connections do not mix and the buffer goes away with its
// socket.
void ProviderTestServer::readFrom(QSslSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // The last header line has no carriage return left, since the cut at headerEnd took it
        // off.
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed();
        // The value as sent after "name: ", spaces of the value itself kept.
        QByteArray value = line.mid(colon + 1);
        if (value.startsWith(' ')) value.remove(0, 1);
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            contentLength = value.toLongLong();
        }
    }
    // The 4 is the blank-line separator: with headerEnd at 100 and a Content-Length of 20, the
    // request is whole at 124 bytes. Without that header the body counts as empty.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // Emptied so that later bytes on this connection do not match, and record, the same request
    // again.
    socket->setProperty("buffer", QByteArray());
    requests_.append(request);
    if (onRequest_) {
        onRequest_(request);
    }

    ScriptedReply reply;
    // A responder takes precedence and leaves the script untouched. Otherwise each scripted reply
    // serves one request, in order, and a request beyond the script gets a 500 that says so.
    if (responder_) {
        reply = responder_(request);
    } else {
        reply = script_.empty() ? ScriptedReply::raw(500, "{\"error\":\"no scripted reply\"}") : script_.front();
        if (!script_.empty()) script_.pop_front();
    }
    if (reply.stall) {
        stalled_.append(socket);
        return;
    }
    send(socket, reply);
}

// Answers the connection that has waited longest, passing over those whose client has left. True
// means that the reply was handed to send(), which writes it later from a timer; false means that
// nobody was waiting.
bool ProviderTestServer::answerStalled(ScriptedReply reply) {
    while (!stalled_.isEmpty()) {
        QPointer<QSslSocket> socket = stalled_.takeFirst();
        if (!socket) continue;
        send(socket, reply);
        return true;
    }
    return false;
}

void ProviderTestServer::send(QSslSocket* socket, const ScriptedReply& reply) {
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    response += "Content-Type: application/json\r\n";
    for (const auto& [name, value] : reply.headers) {
        response += name + ": " + value + "\r\n";
    }
    const ScriptedReply::Ending ending = reply.ending;
    // A streamed reply announces no length, so the client reads until the connection closes.
    if (ending != ScriptedReply::Ending::streamed) {
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    response += "Connection: close\r\n\r\n";
    const bool whole = ending == ScriptedReply::Ending::complete || ending == ScriptedReply::Ending::streamed;
    response += whole ? reply.body : reply.body.left(reply.sentBodyBytes);
    // Counts replies between this point and their timer firing. Two requests whose 200 ms delays
    // overlap raise the maximum to 2; a stalled request counts only once it is answered.
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    QPointer<QSslSocket> target(socket);
    const qint64 streamedBytes = reply.streamedBytes;
    QTimer::singleShot(reply.delayMs, this, [this, target, response, ending, streamedBytes] {
        // Lowered before the check on the socket, so that a client which left during the delay
        // does not stay in the count.
        --inFlight_;
        if (!target) return;
        target->write(response);
        target->flush();
        if (ending == ScriptedReply::Ending::stallsAfterHeaders) {
            stalled_.append(target);
            return;
        }
        if (ending == ScriptedReply::Ending::streamed) {
            stream(target, streamedBytes);
            return;
        }
        // Closes only after the queued bytes are out. For a body cut short, this close is what
        // ends it early.
        target->disconnectFromHost();
    });
}

void ProviderTestServer::stream(QSslSocket* socket, qint64 fillerBytes) {
    // Filler is written in pieces, each once the previous one has mostly left, so the server
    // holds a piece at a time whatever the total; a client that aborts closes the socket.
    static const QByteArray piece(64 * 1024, ' ');
    // Shared because the connection below keeps its own copy of the lambda, and both copies must
    // count down the same total.
    auto left = std::make_shared<qint64>(fillerBytes);
    QPointer<QSslSocket> target(socket);
    const auto writeMore = [target, left] {
        // Once disconnectFromHost() has been called the state is no longer connected, so later
        // signals neither write nor close again.
        if (!target || target->state() != QAbstractSocket::ConnectedState) return;
        // Adds up bytes not yet encrypted and bytes encrypted but not yet sent, and tops up while
        // the sum is under 128 KiB. A filler of 100 KiB goes as 64 KiB and then 36 KiB.
        while (*left > 0 && target->encryptedBytesToWrite() + target->bytesToWrite() < 2 * piece.size()) {
            const qint64 size = std::min<qint64>(*left, piece.size());
            target->write(piece.constData(), size);
            *left -= size;
        }
        if (*left == 0) target->disconnectFromHost();  // after what is still queued
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, writeMore);
    // Writes the first pieces without waiting for a signal; with no filler at all it closes the
    // connection straight away.
    writeMore();
}

}  // namespace quorix::test
