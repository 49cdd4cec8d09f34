#pragma once

#include "intelligence/provider_json.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace quorix {

// The one tool offered to the model: its arguments carry the structured answer.
struct ProviderTool {
    QString name;
    QString description;
    Json schema;
};

// {"name", "description", <schemaKey>: schema}; the schema key is "input_schema" for Claude and
// "parameters" for the chat-completions and Gemini formats.
Json toolDefinition(const ProviderTool& tool, const char* schemaKey);

}  // namespace quorix
