/*
 * Picks the issue record that belongs to an identifier and decides whether a state name counts as
 * finished, using nothing but the arguments.
 */
#include "integrations/knowledge_graph_rules.h"

namespace quorix {

std::optional<LinearIssueRecord> findIssueNode(const QString& identifier, const std::vector<LinearIssueRecord>& records) {
    for (const LinearIssueRecord& record : records) {
        if (record.isEmpty()) continue;
        const QJsonValue value = record.value(QLatin1String("identifier"));
        // A search can return near matches, so the comparison is exact and case-sensitive.
        if (value.isString() && value.toString() == identifier) return record;
    }
    return std::nullopt;
}

bool isFinishedLinearState(const QString& stateName) {
    const QString lower = stateName.toLower();
    return lower == QLatin1String("done") || lower == QLatin1String("cancelled") || lower == QLatin1String("canceled");
}

}  // namespace quorix
