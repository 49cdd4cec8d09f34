/*
 * Makes the secret text of a PKCE sign-in and the hash that is sent ahead of it.
 */
#include "platform/auth_client/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace quorix {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

}  // namespace

QString makeCodeVerifier() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(kBase64Url));
}

QString codeChallengeS256(const QString& verifier) {
    // The hash covers the verifier's text, not the random bytes behind it, because the service
    // receives and hashes that text.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(kBase64Url));
}

}  // namespace quorix
