#pragma once

#include "intelligence/digest_prompt.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_client.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/summary_prompt.h"

#include <QCoroTask>

#include <expected>

namespace quorix {

// One summary request: builds it in the provider's format with the "finalize_summary" tool,
// sends it and reads the reply.
QCoro::Task<ProviderOutcome<SummaryResult>> sendSummaryRequest(ProviderClient& client,
                                                                                LlmProvider provider,
                                                                                ProviderEndpoints endpoints,
                                                                                ProviderPrompt prompt);

// One digest request with the "finalize_digest" tool.
QCoro::Task<ProviderOutcome<DigestResult>> sendDigestRequest(ProviderClient& client,
                                                                              LlmProvider provider,
                                                                              ProviderEndpoints endpoints,
                                                                              ProviderPrompt prompt);

}  // namespace quorix
