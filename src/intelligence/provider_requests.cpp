#include "intelligence/provider_requests.h"

#include "intelligence/provider_tool.h"
#include "intelligence/summary_reply.h"

namespace quorix {

QCoro::Task<ProviderOutcome<SummaryResult>> sendSummaryRequest(ProviderClient& client, LlmProvider provider,
                                                               ProviderEndpoints endpoints, ProviderPrompt prompt) {
    auto request = buildProviderRequest(provider, endpoints, prompt, summaryTool());
    if (!request) {
        co_return ProviderOutcome<SummaryResult>{std::unexpected(request.error())};
    }
    const ProviderOutcome<QByteArray> reply = co_await client.send(*request);
    if (!reply.value) {
        co_return ProviderOutcome<SummaryResult>{std::unexpected(reply.value.error())};
    }
    co_return ProviderOutcome<SummaryResult>{parseSummaryReply(provider, *reply.value)};
}

QCoro::Task<ProviderOutcome<DigestResult>> sendDigestRequest(ProviderClient& client, LlmProvider provider,
                                                             ProviderEndpoints endpoints, ProviderPrompt prompt) {
    auto request = buildProviderRequest(provider, endpoints, prompt, digestTool());
    if (!request) {
        co_return ProviderOutcome<DigestResult>{std::unexpected(request.error())};
    }
    const ProviderOutcome<QByteArray> reply = co_await client.send(*request);
    if (!reply.value) {
        co_return ProviderOutcome<DigestResult>{std::unexpected(reply.value.error())};
    }
    co_return ProviderOutcome<DigestResult>{parseDigestReply(provider, *reply.value)};
}

}  // namespace quorix
