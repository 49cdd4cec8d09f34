#pragma once

#include "intelligence/provider_json.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace quorix {

class ActionItem;
class ContextFilesService;
class Digest;
class ModelContext;

// A tool call the dispatcher refuses: only a name that is not one of the nine tools.
class ChatToolError {
public:
    enum class Kind { unknownTool, badInput };

    static ChatToolError unknownTool(const QString& name) { return {Kind::unknownTool, name}; }
    static ChatToolError badInput(const QString& message) { return {Kind::badInput, message}; }

    Kind kind() const { return kind_; }
    // "Unknown tool: <name>" or "Bad tool input: <message>".
    QString errorDescription() const;

private:
    ChatToolError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    QString text_;
};

// One tool as offered to the model.
struct ChatToolDefinition {
    QString name;
    QString description;
    Json schema;  // a JSON-schema object
};

// The nine tools of the chat: their definitions in the three shapes the provider formats take,
// and the dispatcher that runs one call on the main thread. Every result is one compact JSON
// object; failures inside a tool are results too ({"error": code, ...}) so the model can react.
class ChatTools {
public:
    static constexpr int summaryLimitDefault = 10;
    static constexpr int summaryLimitMax = 50;
    static constexpr int digestLimitDefault = 5;
    static constexpr int digestLimitMax = 20;

    // The store's main context (null until the store is open) and the context files.
    ChatTools(std::function<std::shared_ptr<ModelContext>()> mainContext,
              std::function<const ContextFilesService&()> contextFiles);

    // The nine definitions in their fixed order.
    static const std::vector<ChatToolDefinition>& definitions();
    // [{"name", "description", <schemaKey>: schema}] in definition order.
    static Json toolList(const char* schemaKey);
    static Json anthropicTools();               // schema under "input_schema"
    static Json openAITools();                  // [{"type": "function", "function": {..., "parameters"}}]
    static Json geminiFunctionDeclarations();   // schema under "parameters"

    // Runs the named tool with its input object and returns its result JSON text. Logs
    // "dispatch tool=… inputBytes=…" and leaves a "chat.tool.<name>" breadcrumb first; a name
    // that is not a tool (compared exactly) is the only error.
    std::expected<QString, ChatToolError> dispatch(const QString& name, const Json& input) const;

    // The "limit" argument when it is a whole number, else the default; then kept in 1...max.
    static int clampedLimit(const Json& input, int defaultLimit, int maxLimit);
    // {"error": code, "message": message}.
    static Json errorResult(const QString& code, const QString& message);

    Json listRecentSummaries(int limit) const;
    Json readSummary(const QString& meetingID) const;
    Json listRecentDigests(int limit) const;
    Json readDigest(const QString& digestID) const;

    // The encode-failure result, 25 bytes.
    static constexpr const char* encodeFailedResult = "{\"error\":\"encode_failed\"}";

private:
    Json handleWrite(const Json& input, bool soul) const;
    Json addToVocabulary(const Json& input) const;

    std::function<std::shared_ptr<ModelContext>()> mainContext_;
    std::function<const ContextFilesService&()> contextFiles_;
};

// A date as the tools write it: "yyyy-MM-dd" of the instant in UTC.
QString chatToolDate(const QDateTime& instant);
// The first `count` user-perceived characters (grapheme clusters) of a text.
QString leadingGraphemes(const QString& text, int count);

}  // namespace quorix
