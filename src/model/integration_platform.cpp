/*
 * Converts outside tools to their stored text and back. Parsing walks the list of platforms and
 * compares against rawValue(), so each spelling is written once and both directions agree.
 */
#include "model/integration_platform.h"

namespace quorix {

// A new platform must be added here, with the array size raised, as well as in rawValue(); parsing
// finds only what this list holds.
const std::array<IntegrationPlatform, 6>& allIntegrationPlatforms() {
    static const std::array<IntegrationPlatform, 6> all = {
        IntegrationPlatform::slack, IntegrationPlatform::notion,     IntegrationPlatform::linear,
        IntegrationPlatform::jira,  IntegrationPlatform::confluence, IntegrationPlatform::email,
    };
    return all;
}

QString rawValue(IntegrationPlatform platform) {
    switch (platform) {
    case IntegrationPlatform::slack: return QStringLiteral("slack");
    case IntegrationPlatform::notion: return QStringLiteral("notion");
    case IntegrationPlatform::linear: return QStringLiteral("linear");
    case IntegrationPlatform::jira: return QStringLiteral("jira");
    case IntegrationPlatform::confluence: return QStringLiteral("confluence");
    case IntegrationPlatform::email: return QStringLiteral("email");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("slack");
}

std::optional<IntegrationPlatform> integrationPlatformFromRaw(const QString& raw) {
    for (IntegrationPlatform platform : allIntegrationPlatforms()) {
        if (rawValue(platform) == raw) return platform;
    }
    return std::nullopt;
}

}  // namespace quorix
