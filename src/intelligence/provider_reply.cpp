/*
 * Turns the raw answer of a provider into either the content the services need or an error. Each
 * reader parses the body, walks down to its provider's nesting with member(), and checks the JSON
 * type at every level before using a value, so an unexpected shape ends in parseError rather than
 * in a JSON exception. The Claude and Gemini readers collect tool arguments and plain text side by
 * side, while the OpenAI reader returns the arguments alone. Failed statuses take a separate path,
 * through providerReplyBodyText and providerHTTPErrorMessage.
 */
#include "intelligence/provider_reply.h"

#include "core/outside_json.h"
#include "core/strict_utf8.h"

#include <QTextBoundaryFinder>

namespace quorix {

namespace {

const QString notJsonText = QStringLiteral("The data couldn't be read because it isn't in the correct format.");

// Failure arrives as a discarded value, not as an exception, and has to be tested before any other
// use of the result.
std::expected<Json, SummarizationError> parseJson(const QByteArray& bytes) {
    Json value = parseOutsideJson<Json>(bytes);
    if (value.is_discarded()) {
        return std::unexpected(SummarizationError::invalidJson(notJsonText));
    }
    return value;
}

// One element of another type refuses the whole array. An empty array passes, so callers that go
// on to use front() must also test empty().
bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) {
        return false;
    }
    for (const Json& element : value) {
        if (!element.is_object()) {
            return false;
        }
    }
    return true;
}

// Null means that the key is absent or that the value is not an object. A key holding JSON null
// gives a non-null pointer, which is why callers still check the type. The pointer leads into the
// caller's document and is valid only while that document lives unchanged.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The first `count` user-perceived characters of the text.
QString leadingCharacters(const QString& text, int count) {
    // Cutting at grapheme boundaries keeps surrogate pairs and combining marks whole. With a count
    // of 2, "e" plus a combining accent followed by "bc" has boundaries at 2 and 3, so the first
    // three UTF-16 units are kept. A text that runs out before the count is returned whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() != -1) {
        ++seen;
    }
    return seen < count ? text : text.left(finder.position());
}

}  // namespace

// Statuses 401, 403, 429 and 500 to 599 get fixed advice and leave the body out. Any other, such
// as 404, quotes the start of the body, since there it is the only explanation available.
QString providerHTTPErrorMessage(int statusCode, const QString& providerName, const QString& body) {
    if (statusCode == 401 || statusCode == 403) {
        return providerName + QStringLiteral(" API key is invalid or expired. Update your key in Settings.");
    }
    if (statusCode == 429) {
        return providerName + QStringLiteral(" rate limit exceeded. Wait a few minutes or check your plan.");
    }
    if (statusCode >= 500 && statusCode <= 599) {
        return providerName + QStringLiteral(" server error (%1). Try again in a moment.").arg(statusCode);
    }
    // The status is filled in before the body is appended, so a "%1" inside the body stays as it
    // is.
    return providerName + QStringLiteral(" API error %1: ").arg(statusCode) + leadingCharacters(body, 200);
}

QString providerReplyBodyText(const QByteArray& body) {
    return strictUtf8(body).value_or(QStringLiteral("Unknown error"));
}

// Success means only that the content list was well formed. An empty list, or one without a
// matching tool call, gives a reply with no toolArguments, and the caller has to decide whether
// the text will do.
std::expected<ProviderReplyContent, SummarizationError> readClaudeReply(const QByteArray& body,
                                                                         const QString& toolName) {
    auto parsed = parseJson(body);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const Json* content = member(*parsed, "content");
    if (content == nullptr || !isArrayOfObjects(*content)) {
        return std::unexpected(SummarizationError::parseError(QStringLiteral("No content in Claude response")));
    }
    ProviderReplyContent reply;
    QStringList texts;
    const std::string wantedName = toolName.toStdString();
    for (const Json& block : *content) {
        const Json* type = member(block, "type");
        const Json* name = member(block, "name");
        const Json* input = member(block, "input");
        // The first matching call wins and later ones are ignored. The is_string() test must
        // precede get<std::string>(), which throws on any other type.
        if (!reply.toolArguments && type != nullptr && *type == "tool_use" && name != nullptr &&
            name->is_string() && name->get<std::string>() == wantedName && input != nullptr && input->is_object()) {
            reply.toolArguments = *input;
        }
        // Text is taken from any block that has it, whatever its type, and joined with line breaks
        // in reply order.
        if (const Json* text = member(block, "text"); text != nullptr && text->is_string()) {
            texts.append(fromUtf8(text->get<std::string>()));
        }
    }
    reply.text = texts.join(QLatin1Char('\n'));
    return reply;
}

// Follows choices[0].message.tool_calls[0].function.arguments; further choices and calls are not
// read. The arguments are a JSON string that itself holds JSON, hence the second parse.
std::expected<Json, SummarizationError> readOpenAIToolArguments(const QByteArray& body) {
    auto parsed = parseJson(body);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const auto failure = SummarizationError::parseError(QStringLiteral("Could not parse OpenAI tool call response"));
    const Json* choices = member(*parsed, "choices");
    if (choices == nullptr || !isArrayOfObjects(*choices) || choices->empty()) {
        return std::unexpected(failure);
    }
    const Json* message = member(choices->front(), "message");
    const Json* calls = message != nullptr ? member(*message, "tool_calls") : nullptr;
    if (calls == nullptr || !isArrayOfObjects(*calls) || calls->empty()) {
        return std::unexpected(failure);
    }
    const Json* function = member(calls->front(), "function");
    const Json* arguments = function != nullptr ? member(*function, "arguments") : nullptr;
    if (arguments == nullptr || !arguments->is_string()) {
        return std::unexpected(failure);
    }
    const std::string& argumentText = arguments->get_ref<const std::string&>();
    // The explicit length keeps a NUL character inside the string from cutting the text short.
    auto argumentsJson = parseJson(QByteArray(argumentText.data(), static_cast<qsizetype>(argumentText.size())));
    if (!argumentsJson) {
        return std::unexpected(argumentsJson.error());
    }
    // Valid JSON is not enough: an arguments text of "[1]" parses but is refused here, while "{}"
    // is accepted.
    if (!argumentsJson->is_object()) {
        return std::unexpected(failure);
    }
    return *argumentsJson;
}

// Reads the first candidate only. Its args are already a JSON object, so no second parse is needed
// as with OpenAI. The candidates list must not be empty, but parts may be, which gives a reply
// with empty text and no arguments.
std::expected<ProviderReplyContent, SummarizationError> readGeminiReply(const QByteArray& body) {
    auto parsed = parseJson(body);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const auto failure = SummarizationError::parseError(QStringLiteral("Could not parse Gemini response"));
    const Json* candidates = member(*parsed, "candidates");
    if (candidates == nullptr || !isArrayOfObjects(*candidates) || candidates->empty()) {
        return std::unexpected(failure);
    }
    const Json* content = member(candidates->front(), "content");
    const Json* parts = content != nullptr && content->is_object() ? member(*content, "parts") : nullptr;
    if (parts == nullptr || !isArrayOfObjects(*parts)) {
        return std::unexpected(failure);
    }
    ProviderReplyContent reply;
    QStringList texts;
    for (const Json& part : *parts) {
        const Json* call = member(part, "functionCall");
        const Json* args = call != nullptr && call->is_object() ? member(*call, "args") : nullptr;
        // Keeps the first call whose args are an object; a part may contribute both a call and
        // text.
        if (!reply.toolArguments && args != nullptr && args->is_object()) {
            reply.toolArguments = *args;
        }
        if (const Json* text = member(part, "text"); text != nullptr && text->is_string()) {
            texts.append(fromUtf8(text->get<std::string>()));
        }
    }
    reply.text = texts.join(QLatin1Char('\n'));
    return reply;
}

}  // namespace quorix
