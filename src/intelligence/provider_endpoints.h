#pragma once

#include "intelligence/llm_provider.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace quorix {

// The base address of each provider's API. The real hosts are the defaults; the settings below
// (SettingsKeys::llmBaseURL) let tests (and users behind a gateway) point a provider elsewhere. Only https addresses are
// accepted, plain http only for the loopback interface.
struct ProviderEndpoints {
    QUrl anthropic{QStringLiteral("https://api.anthropic.com")};
    QUrl openai{QStringLiteral("https://api.openai.com")};
    QUrl xai{QStringLiteral("https://api.x.ai")};
    QUrl gemini{QStringLiteral("https://generativelanguage.googleapis.com")};

    // The defaults, overridden by any of the four settings that holds a value.
    static ProviderEndpoints fromSettings();

    QUrl baseFor(LlmProvider provider) const;

    // The full address of a request: the provider's base with the path appended (any path of
    // the base is kept in front). None when the base is not an acceptable address.
    std::optional<QUrl> endpoint(LlmProvider provider, const QString& path) const;
};

// True for https addresses with a host, and for http addresses whose host is the loopback
// interface (127.0.0.0/8, ::1 or "localhost").
bool isAcceptableProviderBase(const QUrl& base);

}  // namespace quorix
