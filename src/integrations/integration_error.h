#pragma once

#include "model/integration_platform.h"

#include <QString>

namespace quorix {

// A failure of the integrations. The four cases of the tools' own failures, plus the transport
// failure and an unreadable search reply, which keep the network's and the JSON reader's texts.
struct IntegrationError {
    enum class Kind { notConnected, apiError, parseError, invalidToken, network, invalidJSON };

    Kind kind = Kind::apiError;
    IntegrationPlatform platform = IntegrationPlatform::slack;  // notConnected, invalidToken
    QString text;       // apiError and parseError: the text; invalidToken: the reason; network, invalidJSON: the message
    int networkCode = 0;  // network: the transfer's error code

    static IntegrationError notConnected(IntegrationPlatform platform) { return {Kind::notConnected, platform, {}, 0}; }
    static IntegrationError apiError(QString text) { return {Kind::apiError, {}, std::move(text), 0}; }
    static IntegrationError parseError(QString text) { return {Kind::parseError, {}, std::move(text), 0}; }
    static IntegrationError invalidToken(IntegrationPlatform platform, QString reason) {
        return {Kind::invalidToken, platform, std::move(reason), 0};
    }
    static IntegrationError network(int code, QString message) { return {Kind::network, {}, std::move(message), code}; }
    static IntegrationError invalidJSON(QString message) { return {Kind::invalidJSON, {}, std::move(message), 0}; }

    // The text shown to the user ("Linear is not connected. Add your API token in Settings.", ...).
    QString errorDescription() const;

    bool operator==(const IntegrationError&) const = default;
};

// The platform's raw value with its first letter capitalised ("Slack", "Linear").
QString platformDisplayName(IntegrationPlatform platform);

// A short fixed class of the failure for the log ("token rejected", "network error (5)"); never
// a reply's text, a token or an account name.
QString logDescription(const IntegrationError& error);

}  // namespace quorix
