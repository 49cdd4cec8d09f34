#pragma once

#include "integrations/integration_wire.h"

#include <QString>

#include <optional>
#include <vector>

namespace quorix {

// The first record whose "identifier" is text exactly equal to `identifier`, or none.
std::optional<LinearIssueRecord> findIssueNode(const QString& identifier, const std::vector<LinearIssueRecord>& records);

// True for the finished states whose issues make a contradiction: "Done" and the cancelled state
// in either spelling ("Cancelled", "Canceled"), whatever the letter case.
bool isFinishedLinearState(const QString& stateName);

}  // namespace quorix
