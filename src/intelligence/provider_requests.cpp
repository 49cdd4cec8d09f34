/*
 * Runs one provider exchange as a coroutine: build the request, await the client, then parse the
 * reply body on the pool. A failure in any of these three steps ends up in the returned outcome's
 * value, so callers have one place to check, and a request that cannot be built is not sent. The
 * client is held by reference and must outlive the task.
 */
#include "intelligence/provider_requests.h"

#include "core/pool_task.h"
#include "intelligence/provider_tool.h"
#include "intelligence/summary_reply.h"

#include <qcoro/qcorofuture.h>

namespace quorix {

// Endpoints and prompt are taken by value because a coroutine's reference parameters could dangle
// once it suspends.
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
    // A reply runs to megabytes: it is read on the pool, not on the window's thread.
    auto parsing = runOnPool([provider, body = *reply.value] { return parseSummaryReply(provider, body); });
    auto parsed = co_await parsing;
    co_return ProviderOutcome<SummaryResult>{std::move(parsed)};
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
    // The lambda holds its own copy of the body, so the pool work does not reach into this
    // coroutine's locals.
    auto parsing = runOnPool([provider, body = *reply.value] { return parseDigestReply(provider, body); });
    auto parsed = co_await parsing;
    co_return ProviderOutcome<DigestResult>{std::move(parsed)};
}

}  // namespace quorix
