#pragma once

#include <QString>

namespace quorix {

// A fresh PKCE code verifier: 32 random bytes from the system's generator, base64url without
// padding (43 characters).
QString makeCodeVerifier();

// The S256 challenge of a verifier: base64url of its SHA-256 digest, without padding.
QString codeChallengeS256(const QString& verifier);

}  // namespace quorix
