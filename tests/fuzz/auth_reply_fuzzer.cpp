// The auth service's token replies and the session the client stored in the keyring: a reply body
// read as the client reads it, the same bytes as a stored session and as the access token whose
// expiry claim is read.
#include "core/outside_json.h"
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
    // The client reads every reply body with the outside-JSON reader before taking a session from it.
    const auto reply = parseOutsideJson<nlohmann::ordered_json>(bytes);
    if (!reply.is_discarded()) (void)sessionFromTokenReply(reply);
    (void)AuthSession::fromStoredJson(bytes);
    (void)jwtExpiry(QString::fromUtf8(bytes));
    return 0;
}
