/*
 * Turns a provider's reply body into a SummaryResult: parseSummaryReply picks the reader for the
 * provider's format, and what it reads goes to the parsers of summary_prompt. Errors of the
 * readers are passed on unchanged.
 */
#include "intelligence/summary_reply.h"

#include "intelligence/provider_reply.h"
#include "intelligence/provider_tool.h"

namespace quorix {

namespace {

std::expected<SummaryResult, SummarizationError> fromContent(
    const std::expected<ProviderReplyContent, SummarizationError>& content) {
    if (!content) {
        return std::unexpected(content.error());
    }
    // Tool arguments win over text: when both are present, the text is ignored.
    if (content->toolArguments) {
        return parseSummaryArguments(*content->toolArguments);
    }
    return summaryFromReplyText(content->text);
}

}  // namespace

std::expected<SummaryResult, SummarizationError> parseClaudeReply(const QByteArray& body) {
    return fromContent(readClaudeReply(body, summaryTool().name));
}

// Has no text to fall back on, so it bypasses fromContent and a failed read of the arguments ends
// here.
std::expected<SummaryResult, SummarizationError> parseOpenAIReply(const QByteArray& body) {
    auto arguments = readOpenAIToolArguments(body);
    if (!arguments) {
        return std::unexpected(arguments.error());
    }
    return parseSummaryArguments(*arguments);
}

std::expected<SummaryResult, SummarizationError> parseGeminiReply(const QByteArray& body) {
    return fromContent(readGeminiReply(body));
}

std::expected<SummaryResult, SummarizationError> parseSummaryReply(LlmProvider provider, const QByteArray& body) {
    switch (provider) {
    case LlmProvider::claude: return parseClaudeReply(body);
    case LlmProvider::openai:
    case LlmProvider::grok: return parseOpenAIReply(body);
    case LlmProvider::gemini: return parseGeminiReply(body);
    }
    // Reached only by a value outside the cases above; each case returns.
    return std::unexpected(SummarizationError::invalidResponse());
}

}  // namespace quorix
