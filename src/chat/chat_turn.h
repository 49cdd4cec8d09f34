#pragma once

#include "intelligence/provider_json.h"

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

namespace quorix {

// One stored chat row as handed to the request builders (oldest first in a history).
struct ChatTurn {
    QUuid id;
    QString role;  // "user", "assistant" or "tool"
    QString text;
    std::optional<QString> toolName;
    std::optional<QString> toolInputJSON;
    std::optional<QString> toolResultJSON;
    // The Gemini thought signature of this send's tool call recorded by the row, if any.
    std::optional<QString> thoughtSignature;
};

// The one tool call a reply may carry.
struct LLMToolCall {
    QString name;
    Json input = Json::object();
    std::optional<QString> thoughtSignature;  // Gemini only
};

// One provider reply: its text (possibly empty) and at most one tool call.
struct LLMResponse {
    QString text;
    std::optional<LLMToolCall> toolCall;
};

}  // namespace quorix
