/*
 * Words a failure of the integrations for two readers: errorDescription passes the detail on to
 * the user, while logDescription picks fixed phrases in which only the network code varies.
 * logDescription tells some cases apart by the opening words of the user's text, so those words
 * must stay in step with the code that builds them.
 */
#include "integrations/integration_error.h"

namespace quorix {

QString platformDisplayName(IntegrationPlatform platform) {
    QString name = rawValue(platform);
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

QString IntegrationError::errorDescription() const {
    switch (kind) {
    case Kind::notConnected:
        return platformDisplayName(platform) + QStringLiteral(" is not connected. Add your API token in Settings.");
    case Kind::parseError: return QStringLiteral("Failed to parse response: ") + text;
    case Kind::apiError:
    case Kind::invalidToken:
    case Kind::network:
    case Kind::invalidJSON: return text;
    }
    return text;
}

QString logDescription(const IntegrationError& error) {
    switch (error.kind) {
    case IntegrationError::Kind::notConnected: return QStringLiteral("platform not connected");
    case IntegrationError::Kind::apiError:
        // IntegrationService::connect builds a text with this opening when a verified token cannot
        // be written to the keyring.
        return error.text.startsWith(QLatin1String("Token verified, but failed to save"))
                   ? QStringLiteral("verified token could not be saved")
                   : QStringLiteral("platform API error");
    case IntegrationError::Kind::parseError: return QStringLiteral("invalid platform response");
    case IntegrationError::Kind::invalidToken:
        // Other reasons, such as "Token is empty" from verifyToken, take the second phrase.
        return error.text.startsWith(QLatin1String("This doesn't look like")) ? QStringLiteral("token format invalid")
                                                                              : QStringLiteral("token rejected");
    case IntegrationError::Kind::network: return QStringLiteral("network error (%1)").arg(error.networkCode);
    case IntegrationError::Kind::invalidJSON: return QStringLiteral("credential save or verification error");
    }
    return QStringLiteral("credential save or verification error");
}

}  // namespace quorix
