#pragma once

#include <QString>

#include <optional>

namespace quorix {

// Why a credential the user typed or pasted (a provider's API key, a tool's token) cannot go into
// an HTTP header: it holds a line break or another control character, which would end the header
// and start another. Blanks are allowed anywhere. `name` is what the user calls it ("API key",
// "token"). Nothing when it is fine. Every credential is checked with this before it is stored and
// before it is sent.
std::optional<QString> credentialProblem(const QString& credential, const QString& name);

// The check with the name of a provider's key.
inline std::optional<QString> apiKeyProblem(const QString& key) { return credentialProblem(key, QStringLiteral("API key")); }

}  // namespace quorix
