/*
 * Translates stored chat turns into the providers' wire formats and their replies back into one
 * common form. buildChatRequest checks the key, picks address, headers and body for the provider,
 * and fills the body through one of the three history converters. parseChatReply hands a reply to
 * the matching reader, which gives the text and at most one tool call. Nothing is remembered
 * between calls, so a history has to arrive in the order it was written, each tool result after
 * its call. Failures to build or read come back as error values.
 */
#include "chat/chat_requests.h"

#include "chat/chat_tools.h"
#include "core/app_log.h"
#include "core/credential_check.h"
#include "core/outside_json.h"
#include "intelligence/tool_arguments.h"

namespace quorix {

namespace {

// The JSON library keeps strings as UTF-8, while QString holds UTF-16, so text passes through here
// on its way into a body.
std::string utf8(const QString& text) { return text.toStdString(); }

// Id128 is the form without braces or hyphens, 32 hexadecimal digits, so a "call_" identifier has
// 37 characters.
QString newToolCallID(const char* prefix) {
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128);
}

// Only text that does not parse gives nullopt. The text "null" parses and gives a JSON null, so
// callers still have to check the type.
std::optional<Json> parseJson(const QString& text) {
    const std::string bytes = text.toStdString();
    Json value = parseOutsideJson<Json>(bytes);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The stored tool input as an object; anything else reads as an empty object.
Json toolInputObject(const std::optional<QString>& text) {
    if (!text) return Json::object();
    const std::optional<Json> value = parseJson(*text);
    return value && value->is_object() ? *value : Json::object();
}

// Both fields are needed: an assistant turn with a name but no stored input is sent as plain text.
// An input that is present but empty still counts as a call.
bool hasToolCall(const ChatTurn& turn) { return turn.toolName.has_value() && turn.toolInputJSON.has_value(); }

// Any JSON value passes, even a bare number, so each reader checks for an object first.
std::expected<Json, ChatServiceError> readBody(const QByteArray& body) {
    Json value = parseOutsideJson<Json>(body);
    if (value.is_discarded()) return std::unexpected(ChatServiceError::unreadableJson());
    return value;
}

// "a" and "b" become two lines; an empty list gives an empty string, which is the text of a reply
// that holds only a tool call.
QString joinTexts(const QStringList& texts) { return texts.join(QLatin1Char('\n')); }

}  // namespace

// Works in two passes: the first makes at most one message per turn, the second joins neighbours
// of the same role. The second is needed because tool results travel as user messages here, so a
// result followed by the next question gives two user messages in a row.
Json anthropicChatMessages(const std::vector<ChatTurn>& history) {
    Json messages = Json::array();
    // Identifier of the latest call, which the tool turn after it refers to. While it is empty no
    // call has been seen, and a tool turn is skipped because it would answer nothing.
    QString currentToolUseID;
    for (const ChatTurn& turn : history) {
        if (turn.role == QLatin1String("user")) {
            messages.push_back(Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", utf8(turn.text)}}})}});
        } else if (turn.role == QLatin1String("assistant")) {
            Json blocks = Json::array();
            // A turn that holds only a call gets no text block, just the tool_use block.
            if (!turn.text.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", utf8(turn.text)}});
            if (hasToolCall(turn)) {
                currentToolUseID = newToolCallID("toolu_");
                blocks.push_back(Json{{"type", "tool_use"},
                                      {"id", utf8(currentToolUseID)},
                                      {"name", utf8(*turn.toolName)},
                                      {"input", toolInputObject(turn.toolInputJSON)}});
            }
            // An assistant turn with neither text nor call leaves no message. The user messages on
            // either side of it then become neighbours and are merged below.
            if (!blocks.empty()) messages.push_back(Json{{"role", "assistant"}, {"content", blocks}});
        } else if (turn.role == QLatin1String("tool") && !currentToolUseID.isEmpty()) {
            // A missing result goes out as "{}", so the call before it still has its answer.
            messages.push_back(Json{{"role", "user"},
                                    {"content", Json::array({Json{{"type", "tool_result"},
                                                                  {"tool_use_id", utf8(currentToolUseID)},
                                                                  {"content", utf8(turn.toolResultJSON.value_or(QStringLiteral("{}")))}}})}});
        }
    }
    // For example question, call, result, next question give the roles user, assistant, user,
    // user; the last two become one message with two blocks, leaving three messages.
    Json merged = Json::array();
    for (Json& message : messages) {
        if (!merged.empty() && merged.back()["role"] == message["role"] && merged.back()["content"].is_array() &&
            message["content"].is_array()) {
            // The blocks are moved out, so messages must not be read after this loop.
            for (Json& block : message["content"]) merged.back()["content"].push_back(std::move(block));
        } else {
            merged.push_back(std::move(message));
        }
    }
    return merged;
}

// Tool results have a role of their own in this format, so nothing is merged and one pass is
// enough.
Json openAIChatMessages(const QString& system, const std::vector<ChatTurn>& history) {
    Json messages = Json::array({Json{{"role", "system"}, {"content", utf8(system)}}});
    QString currentCallID;
    for (const ChatTurn& turn : history) {
        if (turn.role == QLatin1String("user")) {
            messages.push_back(Json{{"role", "user"}, {"content", utf8(turn.text)}});
        } else if (turn.role == QLatin1String("assistant")) {
            if (hasToolCall(turn)) {
                currentCallID = newToolCallID("call_");
                // The arguments are JSON inside a string here, so the stored text is sent as it
                // is. The other two formats take an object and go through toolInputObject.
                Json message{{"role", "assistant"},
                             {"tool_calls", Json::array({Json{{"id", utf8(currentCallID)},
                                                              {"type", "function"},
                                                              {"function", Json{{"name", utf8(*turn.toolName)},
                                                                                {"arguments", utf8(*turn.toolInputJSON)}}}}})}};
                // The content key is present only when the turn has text beside its call.
                if (!turn.text.isEmpty()) message["content"] = utf8(turn.text);
                messages.push_back(std::move(message));
            } else if (!turn.text.isEmpty()) {
                messages.push_back(Json{{"role", "assistant"}, {"content", utf8(turn.text)}});
            }
        } else if (turn.role == QLatin1String("tool") && !currentCallID.isEmpty()) {
            // As in the Anthropic form, a result without an earlier call is skipped and a missing
            // one is sent as "{}".
            messages.push_back(Json{{"role", "tool"},
                                    {"tool_call_id", utf8(currentCallID)},
                                    {"content", utf8(turn.toolResultJSON.value_or(QStringLiteral("{}")))}});
        }
    }
    return messages;
}

// There are no call identifiers in this form: a result names its function instead, so each tool
// turn must carry its own toolName. The assistant's role is called "model".
Json geminiChatContents(const std::vector<ChatTurn>& history) {
    Json contents = Json::array();
    for (const ChatTurn& turn : history) {
        if (turn.role == QLatin1String("user")) {
            contents.push_back(Json{{"role", "user"}, {"parts", Json::array({Json{{"text", utf8(turn.text)}}})}});
        } else if (turn.role == QLatin1String("assistant")) {
            Json parts = Json::array();
            if (!turn.text.isEmpty()) parts.push_back(Json{{"text", utf8(turn.text)}});
            if (hasToolCall(turn)) {
                Json part{{"functionCall", Json{{"name", utf8(*turn.toolName)}, {"args", toolInputObject(turn.toolInputJSON)}}}};
                // The signature sits beside functionCall in the part, not inside it, which is also
                // where parseGeminiChatReply reads it.
                if (turn.thoughtSignature) part["thoughtSignature"] = utf8(*turn.thoughtSignature);
                parts.push_back(std::move(part));
            }
            if (!parts.empty()) contents.push_back(Json{{"role", "model"}, {"parts", parts}});
        } else if (turn.role == QLatin1String("tool")) {
            if (!turn.toolName || !turn.toolResultJSON) {
                qCCritical(AppLog::chat(), "Gemini history: skipping tool turn with missing name/result — a functionCall "
                                           "without functionResponse will 400");
                continue;
            }
            const std::optional<Json> result = parseJson(*turn.toolResultJSON);
            Json response;
            if (result && result->is_object()) {
                response = *result;
            } else if (result && result->is_array()) {
                // The response field takes an object, so an array is wrapped: [1,2] becomes
                // {"items":[1,2]}.
                response = Json{{"items", *result}};
            } else {
                // Not only broken JSON ends here: a bare value such as 3 or null parses but is
                // neither object nor array.
                qCCritical(AppLog::chat(), "Gemini history: skipping unparseable tool result for %s — a functionCall "
                                           "without functionResponse will 400",
                           qUtf8Printable(*turn.toolName));
                continue;
            }
            contents.push_back(Json{{"role", "user"},
                                    {"parts", Json::array({Json{{"functionResponse",
                                                                 Json{{"name", utf8(*turn.toolName)}, {"response", response}}}}})}});
        }
    }
    return contents;
}

// Nothing is sent here; the caller gets a complete request or the reason why there is none. The
// three formats differ in where the key, the model, the system prompt and the token limit go.
std::expected<ProviderRequest, ChatServiceError> buildChatRequest(LlmProvider provider, const ProviderEndpoints& endpoints,
                                                                  const QString& apiKey, const QString& model,
                                                                  const QString& system,
                                                                  const std::vector<ChatTurn>& history) {
    // The key is checked before it is put into a header, and a refused key ends the call before
    // anything is built.
    if (const std::optional<QString> problem = apiKeyProblem(apiKey)) {
        return std::unexpected(ChatServiceError::unusableAPIKey(*problem));
    }
    ProviderRequest request;
    request.provider = provider;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    // Stays empty when no address can be formed; the single check after the switch covers every
    // provider.
    std::optional<QUrl> url;
    Json body = Json::object();
    switch (provider) {
    case LlmProvider::claude:
        url = endpoints.endpoint(provider, QStringLiteral("/v1/messages"));
        request.headers.append({QByteArrayLiteral("x-api-key"), apiKey.toUtf8()});
        request.headers.append({QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01")});
        body["model"] = utf8(model);
        body["max_tokens"] = providerOutputTokenLimit;
        // The system prompt is a field of the body here; the chat completions format takes it as
        // the first message.
        body["system"] = utf8(system);
        body["tools"] = ChatTools::anthropicTools();
        body["messages"] = anthropicChatMessages(history);
        break;
    case LlmProvider::openai:
    case LlmProvider::grok:
        url = endpoints.endpoint(provider, QStringLiteral("/v1/chat/completions"));
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + apiKey.toUtf8()});
        body["model"] = utf8(model);
        body["messages"] = openAIChatMessages(system, history);
        body["tools"] = ChatTools::openAITools();
        // The two providers share this format except for the name of the output limit.
        body[provider == LlmProvider::openai ? "max_completion_tokens" : "max_tokens"] = providerOutputTokenLimit;
        break;
    case LlmProvider::gemini:
        // The model id becomes part of the path here, where the other formats carry it in the
        // body, so it has to pass this check first. A refused id leaves url empty and ends as
        // invalidResponse.
        if (isPathSafeModelId(model)) {
            url = endpoints.endpoint(provider, QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"));
        }
        request.headers.append({QByteArrayLiteral("x-goog-api-key"), apiKey.toUtf8()});
        body["system_instruction"] = Json{{"parts", Json::array({Json{{"text", utf8(system)}}})}};
        body["contents"] = geminiChatContents(history);
        body["tools"] = Json::array({Json{{"function_declarations", ChatTools::geminiFunctionDeclarations()}}});
        body["generationConfig"] = Json{{"maxOutputTokens", providerOutputTokenLimit}};
        break;
    }
    if (!url) return std::unexpected(ChatServiceError::invalidResponse());
    request.url = *url;
    // dump throws when a string is not valid UTF-8; caught here, that reaches the caller as an
    // error value like the other failures.
    try {
        const std::string text = body.dump();
        request.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(ChatServiceError::unreadableJson());
    }
    return request;
}

std::expected<LLMResponse, ChatServiceError> parseAnthropicChatReply(const QByteArray& body) {
    const auto value = readBody(body);
    if (!value) return std::unexpected(value.error());
    const ChatServiceError noContent = ChatServiceError::parseError(QStringLiteral("No content blocks in Claude response"));
    // contains has to come before the brackets: on a const Json they require the key to exist.
    if (!value->is_object() || !value->contains("content") || !(*value)["content"].is_array()) return std::unexpected(noContent);
    const Json& blocks = (*value)["content"];
    // All blocks are checked before one is read, so a single block that is not an object fails the
    // whole reply instead of giving part of it.
    for (const Json& block : blocks) {
        if (!block.is_object()) return std::unexpected(noContent);
    }
    LLMResponse response;
    QStringList texts;
    for (const Json& block : blocks) {
        // A block without a type gives null here, which matches neither name, so the block is
        // passed over.
        const Json type = block.value("type", Json());
        if (type == "text" && block.contains("text") && block["text"].is_string()) {
            texts.append(QString::fromStdString(block["text"].get<std::string>()));
        } else if (type == "tool_use" && !response.toolCall && block.contains("name") && block["name"].is_string() &&
                   block.contains("input") && block["input"].is_object()) {
            // The first well-formed call wins: text, call A, call B gives the text and A. A call
            // whose input is not an object does not count, so a good one after it is still taken.
            response.toolCall = LLMToolCall{QString::fromStdString(block["name"].get<std::string>()), block["input"], std::nullopt};
        }
    }
    response.text = joinTexts(texts);
    return response;
}

std::expected<LLMResponse, ChatServiceError> parseOpenAIChatReply(const QByteArray& body) {
    const auto value = readBody(body);
    if (!value) return std::unexpected(value.error());
    const ChatServiceError noChoices = ChatServiceError::parseError(QStringLiteral("No choices in OpenAI response"));
    if (!value->is_object() || !value->contains("choices")) return std::unexpected(noChoices);
    const Json& choices = (*value)["choices"];
    if (!choices.is_array() || choices.empty()) return std::unexpected(noChoices);
    // Every choice must be an object, though only the first is read.
    for (const Json& choice : choices) {
        if (!choice.is_object()) return std::unexpected(noChoices);
    }
    const Json& first = choices.front();
    if (!first.contains("message") || !first["message"].is_object()) return std::unexpected(noChoices);
    const Json& message = first["message"];
    LLMResponse response;
    // A content that is null or absent, as in a reply that only calls a tool, leaves the text
    // empty and is no error.
    if (message.contains("content") && message["content"].is_string()) {
        response.text = QString::fromStdString(message["content"].get<std::string>());
    }
    if (message.contains("tool_calls") && message["tool_calls"].is_array() && !message["tool_calls"].empty()) {
        // Only the first call is looked at; if it is malformed, no later one is tried, unlike in
        // the other two readers.
        const Json& call = message["tool_calls"].front();
        if (call.is_object() && call.contains("function") && call["function"].is_object()) {
            const Json& function = call["function"];
            if (function.contains("name") && function["name"].is_string() && function.contains("arguments") &&
                function["arguments"].is_string()) {
                const std::string arguments = function["arguments"].get<std::string>();
                Json input = parseOutsideJson<Json>(arguments);
                // Arguments come as a string and are parsed a second time. If that does not give
                // an object, toolCall stays unset and the reply counts as text only.
                if (!input.is_discarded() && input.is_object()) {
                    response.toolCall = LLMToolCall{QString::fromStdString(function["name"].get<std::string>()), input, std::nullopt};
                }
            }
        }
    }
    return response;
}

std::expected<LLMResponse, ChatServiceError> parseGeminiChatReply(const QByteArray& body) {
    const auto value = readBody(body);
    if (!value) return std::unexpected(value.error());
    const ChatServiceError noCandidates = ChatServiceError::parseError(QStringLiteral("No candidates in Gemini response"));
    if (!value->is_object() || !value->contains("candidates")) return std::unexpected(noCandidates);
    const Json& candidates = (*value)["candidates"];
    if (!candidates.is_array() || candidates.empty()) return std::unexpected(noCandidates);
    for (const Json& candidate : candidates) {
        if (!candidate.is_object()) return std::unexpected(noCandidates);
    }
    const Json& first = candidates.front();
    if (!first.contains("content") || !first["content"].is_object()) return std::unexpected(noCandidates);
    const Json& content = first["content"];
    if (!content.contains("parts") || !content["parts"].is_array()) return std::unexpected(noCandidates);
    // The path is the first candidate, its content, then parts; a part that is not an object fails
    // the reply before any text is gathered.
    for (const Json& part : content["parts"]) {
        if (!part.is_object()) return std::unexpected(noCandidates);
    }
    LLMResponse response;
    QStringList texts;
    for (const Json& part : content["parts"]) {
        if (part.contains("text") && part["text"].is_string()) {
            texts.append(QString::fromStdString(part["text"].get<std::string>()));
            // A part with text is finished here; its other fields are not looked at.
            continue;
        }
        // Once a valid call has been taken, later ones are ignored, while text parts after it are
        // still collected.
        if (response.toolCall || !part.contains("functionCall") || !part["functionCall"].is_object()) continue;
        const Json& call = part["functionCall"];
        if (call.contains("name") && call["name"].is_string() && call.contains("args") && call["args"].is_object()) {
            // Stays empty when the part carries no signature; geminiChatContents then sends the
            // call back without one.
            std::optional<QString> signature;
            if (part.contains("thoughtSignature") && part["thoughtSignature"].is_string()) {
                signature = QString::fromStdString(part["thoughtSignature"].get<std::string>());
            }
            response.toolCall = LLMToolCall{QString::fromStdString(call["name"].get<std::string>()), call["args"], signature};
        }
    }
    response.text = joinTexts(texts);
    return response;
}

std::expected<LLMResponse, ChatServiceError> parseChatReply(LlmProvider provider, const QByteArray& body) {
    // This error stands if provider matches none of the cases.
    std::expected<LLMResponse, ChatServiceError> reply = std::unexpected(ChatServiceError::invalidResponse());
    switch (provider) {
    case LlmProvider::claude: reply = parseAnthropicChatReply(body); break;
    case LlmProvider::openai:
    case LlmProvider::grok: reply = parseOpenAIChatReply(body); break;
    case LlmProvider::gemini: reply = parseGeminiChatReply(body); break;
    }
    if (reply) {
        // Stored, shown and sent back with every later turn: kept within what a real reply holds.
        AnswerCuts cuts;
        // The cut is made here so that all formats share it; the readers, called directly, return
        // the full text. The tool call is not shortened here.
        reply->text = cuts.boundText("text", reply->text, kMaxAnswerTextLength);
        cuts.log(AppLog::chat(), "chat");
    }
    return reply;
}

}  // namespace quorix
