#include "platform/auth_client/auth_session.h"

#include "core/outside_json.h"

#include <nlohmann/json.hpp>

namespace quorix {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

std::optional<QString> textField(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

}  // namespace

QByteArray AuthSession::toStoredJson() const {
    Json json{{"access_token", utf8(accessToken)},
              {"refresh_token", utf8(refreshToken)},
              {"expires_at", expiresAt.toSecsSinceEpoch()}};
    json["user"] = userEmail ? Json{{"email", utf8(*userEmail)}} : Json::object();
    return QByteArray::fromStdString(json.dump());
}

std::optional<AuthSession> AuthSession::fromStoredJson(const QByteArray& bytes) {
    const Json json = parseOutsideJson<Json>(bytes);
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> access = textField(json, "access_token");
    const std::optional<QString> refresh = textField(json, "refresh_token");
    const auto expires = json.find("expires_at");
    if (!access || !refresh || access->isEmpty() || refresh->isEmpty() || expires == json.end() ||
        !expires->is_number_integer()) {
        return std::nullopt;
    }
    AuthSession session{*access, *refresh, QDateTime::fromSecsSinceEpoch(expires->get<qint64>(), Qt::UTC), {}};
    if (const auto user = json.find("user"); user != json.end() && user->is_object()) {
        session.userEmail = textField(*user, "email");
    }
    return session;
}

std::optional<QDateTime> jwtExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const Json payload = parseOutsideJson<Json>(decoded.decoded);
    if (!payload.is_object()) return std::nullopt;
    const auto exp = payload.find("exp");
    if (exp == payload.end() || !exp->is_number()) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(exp->get<qint64>(), Qt::UTC);
}

}  // namespace quorix
