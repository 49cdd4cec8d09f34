// The bodies of the language-model providers' replies, read as a summary, a digest and a chat
// turn in every provider's format (Anthropic messages, chat completions for OpenAI and xAI, Gemini).
#include "chat/chat_requests.h"
#include "fuzz/qt_quiet.h"
#include "intelligence/digest_prompt.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_reply.h"
#include "intelligence/summary_reply.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorix::fuzz::silenceQtMessages();
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const quorix::LlmProvider provider :
         {quorix::LlmProvider::claude, quorix::LlmProvider::openai, quorix::LlmProvider::grok, quorix::LlmProvider::gemini}) {
        (void)quorix::parseSummaryReply(provider, body);
        (void)quorix::parseDigestReply(provider, body);
        (void)quorix::parseChatReply(provider, body);
    }
    (void)quorix::providerHTTPErrorMessage(500, QStringLiteral("Claude"), quorix::providerReplyBodyText(body));
    return 0;
}
