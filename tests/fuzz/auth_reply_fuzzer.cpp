// The auth service's token replies and the session the client stored in the keyring: a reply body
// read as the client reads it, the same bytes as a stored session and as the access token whose
// expiry claim is read.
#include "fuzz/qt_quiet.h"
#include "platform/auth_client/auth_session.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const nlohmann::ordered_json reply = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!reply.is_discarded()) (void)sessionFromTokenReply(reply);
    (void)AuthSession::fromStoredJson(bytes);
    (void)jwtExpiry(QString::fromUtf8(bytes));
    return 0;
}
