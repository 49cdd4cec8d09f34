#pragma once

#include "integrations/integration_wire.h"

#include <QString>

#include <optional>

namespace quorix {

// The check state of one tool's token as the Connections page shows it: verified (with who the
// token acts as), failed (with the text to show), idle (nothing to show) or verifying (a check runs).
struct VerifyStatus {
    enum class Kind { verified, failed, idle, verifying };

    Kind kind = Kind::idle;
    std::optional<IntegrationVerifyResult> result;  // verified only
    QString failure;                                 // failed only

    static VerifyStatus verified(IntegrationVerifyResult result) { return {Kind::verified, std::move(result), {}}; }
    static VerifyStatus failed(QString text) { return {Kind::failed, std::nullopt, std::move(text)}; }
    static VerifyStatus idle() { return {}; }
    static VerifyStatus verifying() { return {Kind::verifying, std::nullopt, {}}; }

    bool operator==(const VerifyStatus&) const = default;
};

}  // namespace quorix
