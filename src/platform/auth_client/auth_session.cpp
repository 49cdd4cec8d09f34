/*
 * Converts sessions between the service's token replies, the stored JSON and AuthSession. Every
 * numeric time passes through seconds, which bounds it before a date is made from it. The readers
 * give nothing for incomplete input, so a caller never gets a session with an empty token or
 * without an expiry; only the e-mail address may be absent.
 */
#include "platform/auth_client/auth_session.h"

#include "core/clock.h"
#include "core/outside_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace quorix {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }

std::optional<QString> textField(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A number of seconds a date can be made from: a whole number (or a finite fraction, cut) of
// at most 10^12 seconds either way (some 30,000 years). Other numbers name no instant.
std::optional<qint64> seconds(const Json& value) {
    constexpr qint64 kMostSeconds = 1'000'000'000'000;
    // Unsigned values are tested first because is_number_integer is true for them as well. Read as
    // signed, 2^64 - 1 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(kMostSeconds)) return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < -kMostSeconds || number > kMostSeconds) return std::nullopt;
        return number;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The check must precede the cast, which is undefined for NaN, infinity or a value too
        // large for the type. 3600.9 passes and becomes 3600.
        if (!std::isfinite(number) || std::abs(number) > static_cast<double>(kMostSeconds)) return std::nullopt;
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

}  // namespace

QByteArray AuthSession::toStoredJson() const {
    Json json{{"access_token", utf8(accessToken)},
              {"refresh_token", utf8(refreshToken)},
              {"expires_at", expiresAt.toSecsSinceEpoch()}};
    // "user" is written even without an address, as an empty object, which fromStoredJson reads
    // back as no e-mail.
    json["user"] = userEmail ? Json{{"email", utf8(*userEmail)}} : Json::object();
    return QByteArray::fromStdString(json.dump());
}

std::optional<AuthSession> AuthSession::fromStoredJson(const QByteArray& bytes) {
    const Json json = parseOutsideJson<Json>(bytes);
    if (!json.is_object()) return std::nullopt;
    const std::optional<QString> access = textField(json, "access_token");
    const std::optional<QString> refresh = textField(json, "refresh_token");
    const auto expires = json.find("expires_at");
    // toStoredJson writes whole seconds, so a fraction is refused here although seconds would cut
    // it.
    const std::optional<qint64> expiresAt =
        expires != json.end() && expires->is_number_integer() ? seconds(*expires) : std::nullopt;
    if (!access || !refresh || access->isEmpty() || refresh->isEmpty() || !expiresAt) return std::nullopt;
    AuthSession session{*access, *refresh, QDateTime::fromSecsSinceEpoch(*expiresAt, Qt::UTC), {}};
    if (const auto user = json.find("user"); user != json.end() && user->is_object()) {
        session.userEmail = textField(*user, "email");
    }
    return session;
}

std::optional<AuthSession> sessionFromTokenReply(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const std::optional<QString> access = textField(reply, "access_token");
    const std::optional<QString> refreshToken = textField(reply, "refresh_token");
    if (!access || !refreshToken || access->isEmpty() || refreshToken->isEmpty()) return std::nullopt;
    // A number that names no instant makes the reply unreadable; it is not passed over.
    QDateTime expiresAt;
    // Only a number is taken from "expires_at"; null or text there moves on to "expires_in", and
    // then to the token's own claim.
    if (const auto at = reply.find("expires_at"); at != reply.end() && at->is_number()) {
        const std::optional<qint64> epochSeconds = seconds(*at);
        if (!epochSeconds) return std::nullopt;
        expiresAt = QDateTime::fromSecsSinceEpoch(*epochSeconds, Qt::UTC);
    } else if (const auto in = reply.find("expires_in"); in != reply.end() && in->is_number()) {
        const std::optional<qint64> fromNow = seconds(*in);
        if (!fromNow) return std::nullopt;
        // Counted from the moment the reply is read: 3600 at 12:00 gives 13:00.
        expiresAt = Clock::shared()->now().addSecs(*fromNow);
    } else if (const std::optional<QDateTime> exp = jwtExpiry(*access)) {
        expiresAt = *exp;
    } else {
        return std::nullopt;
    }
    std::optional<QString> email;
    if (const auto user = reply.find("user"); user != reply.end() && user->is_object()) email = textField(*user, "email");
    return AuthSession{*access, *refreshToken, expiresAt.toUTC(), email};
}

std::optional<QDateTime> jwtExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    // A signed token has three parts separated by dots: header, payload and signature. Only the
    // payload is decoded, and the signature is not examined.
    if (parts.size() != 3) return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet and would decode damaged
    // text. A character beyond Latin-1 becomes a question mark first, so it fails as well.
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const Json payload = parseOutsideJson<Json>(decoded.decoded);
    if (!payload.is_object()) return std::nullopt;
    const auto exp = payload.find("exp");
    // A missing claim, one that is not a number and one out of range all give nothing, which
    // setSession answers with a refresh.
    const std::optional<qint64> epochSeconds = exp != payload.end() ? seconds(*exp) : std::nullopt;
    if (!epochSeconds) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*epochSeconds, Qt::UTC);
}

}  // namespace quorix
