#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace quorix {

// A session of the backend's auth service: the bearer token, the token that renews it, when the
// bearer token expires and the signed-in user's e-mail address (which may be absent).
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    std::optional<QString> userEmail;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;

    // The client's stored form (JSON) and back; nothing for bytes that are not a complete session.
    QByteArray toStoredJson() const;
    static std::optional<AuthSession> fromStoredJson(const QByteArray& bytes);
};

// The session a 2xx token reply describes: non-empty "access_token" and "refresh_token" texts, and
// when the access token expires: "expires_at" (seconds since the epoch), else "expires_in" (seconds
// from now), else the access token's own "exp" claim; the user's "email" when the reply names one.
// Nothing when a piece is missing.
std::optional<AuthSession> sessionFromTokenReply(const nlohmann::ordered_json& reply);

// The "exp" claim of a JSON Web Token as an instant, or nothing when the token is not one.
std::optional<QDateTime> jwtExpiry(const QString& token);

}  // namespace quorix
