#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quorix {

// The outside tools the system knows. Raw values equal the case names.
enum class IntegrationPlatform { slack, notion, linear, jira, confluence, email };

// The six platforms in declaration order.
const std::array<IntegrationPlatform, 6>& allIntegrationPlatforms();
QString rawValue(IntegrationPlatform platform);
// Exact, case-sensitive match ("Slack" is not "slack"); no value for any other text.
std::optional<IntegrationPlatform> integrationPlatformFromRaw(const QString& raw);

}  // namespace quorix
