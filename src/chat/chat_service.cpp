/*
 * Runs a chat turn from the user's text to the final answer. send stores the message, looks up
 * provider and key on the pool, then loops: it reads the history from the store, sends it, and on
 * a tool call runs the tool, stores call and result and asks again. A reply without a tool call,
 * an error or the tool limit ends the loop. The store thus carries the conversation from round to
 * round; only thought signatures are kept in memory, for the running turn. Once isResponding is
 * set, each exit goes through endSend unless the service itself is gone.
 */
#include "chat/chat_service.h"

#include "chat/chat_requests.h"
#include "chat/chat_system_prompt.h"
#include "core/app_log.h"
#include "core/pool_task.h"
#include "intelligence/intelligence_environment.h"
#include "intelligence/llm_provider.h"
#include "intelligence/provider_endpoints.h"
#include "intelligence/summarization_error.h"
#include "model/chat_message.h"
#include "model/model_context.h"

#include <QPointer>

#include <QCoroFuture>

#include <algorithm>

namespace quorix {

namespace {

// Returned by reference so that shared can fill the pointer and install can replace it.
std::unique_ptr<ChatService>& sharedInstance() {
    static std::unique_ptr<ChatService> instance;
    return instance;
}

// A failed exchange of the provider client in the chat's terms. The status error's text may quote
// the reply body, so only its status is kept.
ChatServiceError chatError(const SummarizationError& error) {
    switch (error.kind()) {
    case SummarizationError::Kind::apiError:
    case SummarizationError::Kind::apiFailed: return ChatServiceError::apiFailed(error.code());
    case SummarizationError::Kind::transferFailed: return ChatServiceError::transferFailed(error.code());
    case SummarizationError::Kind::invalidResponse: return ChatServiceError::invalidResponse();
    case SummarizationError::Kind::replyTooLarge: return ChatServiceError::replyTooLarge(error.text());
    // The remaining kinds are folded into one, for which handleRequestFailure shows a general
    // message to try again.
    default: return ChatServiceError::unreadableJson();
    }
}

// The tool input as stored in the rows: compact JSON, "{}" when it cannot be written.
QString toolInputText(const Json& input) {
    try {
        return QString::fromStdString(input.dump());
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("{}");
    }
}

// An unknown tool is answered with a result the model can read, so the turn goes on. If the
// description cannot be written as JSON, the error name alone is sent.
QString unknownToolResult(const QString& description) {
    try {
        return QString::fromStdString(Json{{"error", "unknown_tool"}, {"message", description.toStdString()}}.dump());
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("{\"error\":\"unknown_tool\"}");
    }
}

}  // namespace

// tools_ gets functions, not values, so it can ask the environment at the time of use. They
// capture this and so are valid only as long as the service. The spelled-out return type keeps the
// files service a reference; a deduced one would be a copy.
ChatService::ChatService(ChatEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      tools_([this] { return environment_.context(); }, [this]() -> const ContextFilesService& { return environment_.files(); }) {
    client_.setAdditionalCaCertificates(environment_.additionalCaCertificates);
}

ChatService::~ChatService() = default;

// The first use makes a service with a default environment, unless install has already put one in
// place.
ChatService& ChatService::shared() {
    std::unique_ptr<ChatService>& instance = sharedInstance();
    if (!instance) instance = std::make_unique<ChatService>(ChatEnvironment{});
    return *instance;
}

// Destroys the previous service, so references taken from shared() before this must be fetched
// again. A send still waiting in the old one finds its QPointer empty and stops.
void ChatService::install(ChatEnvironment environment) {
    sharedInstance() = std::make_unique<ChatService>(std::move(environment));
}

// Signals only a real change, as setErrorMessage does, so callers may set the same value
// repeatedly.
void ChatService::setResponding(bool responding) {
    if (isResponding_ == responding) return;
    isResponding_ = responding;
    emit isRespondingChanged(responding);
}

void ChatService::setErrorMessage(const std::optional<QString>& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

// Once the signatures are dropped, fetchHistory returns this turn's calls without one.
void ChatService::endSend() {
    turnThoughtSignatures_.clear();
    setResponding(false);
}

// The text is taken by value because a coroutine outlives the call that started it, and a
// reference could dangle after the first wait.
QCoro::Task<void> ChatService::send(QString text) {
    // An earlier error is cleared even when the new text turns out to be blank.
    setErrorMessage(std::nullopt);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return;
    const std::shared_ptr<ModelContext> context = environment_.context();
    if (!context) {
        setErrorMessage(QStringLiteral("Chat unavailable — no data store."));
        co_return;
    }
    context->insert(ChatMessage::create(QStringLiteral("user"), trimmed));
    // A failed save is only logged and the turn goes on.
    if (const auto saved = context->save(); !saved) {
        qCCritical(AppLog::chat(), "Failed to save user msg: %s", qUtf8Printable(saved.error().description()));
    }
    setResponding(true);

    // The service can be destroyed during any wait, so self is checked after each co_await before
    // a member is touched.
    QPointer<ChatService> self(this);
    // Copied out first, so the task on the pool does not reach into this object.
    const KeychainRead keychain = environment_.keychainReader();
    QFuture<ProviderAndKey> lookup = runOnPool([keychain]() {
        return resolveProviderAndKey(keychain, *IntelligenceEnvironment::openSettings());
    });
    const ProviderAndKey resolved = co_await lookup;
    if (!self) co_return;

    // Only the four known providers are asked: a key is never sent to a host it was not made for.
    const std::optional<LlmProvider> provider = llmProviderFromId(resolved.providerId);
    if (!provider) {
        setErrorMessage(SummarizationError::unsupportedProvider(resolved.providerId).localizedDescription());
        qCCritical(AppLog::chat(), "Unsupported provider %s — nothing sent", qUtf8Printable(resolved.providerId));
        endSend();
        co_return;
    }
    if (!resolved.apiKey || resolved.apiKey->isEmpty()) {
        setErrorMessage(ChatServiceError::noAPIKey(resolved.providerId).errorDescription());
        endSend();
        co_return;
    }
    const QString apiKey = *resolved.apiKey;
    // Provider, key and model are settled once and hold for every round of the turn; the endpoints
    // are read from the settings again each time.
    const QString model = IntelligenceEnvironment::selectedModel(resolved.providerId);
    turnThoughtSignatures_.clear();
    int executedToolCalls = 0;

    while (true) {
        // Read anew each round, which is how the call and result stored at the end of the last one
        // reach the model. The local shared pointer keeps the context alive across the waits.
        const std::vector<ChatTurn> history = fetchHistory(*context);
        const auto request = buildChatRequest(*provider, ProviderEndpoints::fromSettings(), apiKey, model,
                                              chatSystemPrompt(), history);
        if (!request) {
            handleRequestFailure(request.error(), resolved.providerId, model);
            endSend();
            co_return;
        }
        auto exchange = client_.send(*request);
        const ProviderOutcome<QByteArray> outcome = co_await exchange;
        if (!self) co_return;
        // A starting value only; both branches below replace it.
        std::expected<LLMResponse, ChatServiceError> reply = std::unexpected(ChatServiceError::parseError(QString()));
        if (outcome.value) {
            // A reply runs to megabytes: it is read on the pool, not on the window's thread.
            auto parsing = runOnPool([provider = *provider, body = *outcome.value] { return parseChatReply(provider, body); });
            reply = co_await parsing;
            if (!self) co_return;
        } else {
            reply = std::unexpected(chatError(outcome.value.error()));
        }
        if (!reply) {
            handleRequestFailure(reply.error(), resolved.providerId, model);
            endSend();
            co_return;
        }

        if (!reply->toolCall) {
            // Trimming is just for this test: a reply of white space is not stored, and any other
            // is stored with its spacing intact.
            if (reply->text.trimmed().isEmpty()) {
                qCCritical(AppLog::chat(), "Provider returned an empty final reply — not persisting");
                setErrorMessage(QStringLiteral("The AI returned an empty reply. Try again."));
            } else {
                context->insert(ChatMessage::create(QStringLiteral("assistant"), reply->text));
                if (const auto saved = context->save(); !saved) {
                    qCCritical(AppLog::chat(), "Failed to save assistant msg: %s", qUtf8Printable(saved.error().description()));
                }
            }
            endSend();
            co_return;
        }

        const LLMToolCall& call = *reply->toolCall;
        const QString inputJSON = toolInputText(call.input);
        // The row keeps the text that came with the call as well as the call, so both go back in
        // one assistant turn.
        const std::shared_ptr<ChatMessage> callRow =
            ChatMessage::create(QStringLiteral("assistant"), reply->text, call.name, inputJSON);
        context->insert(callRow);
        // Keyed by the row's id, under which fetchHistory finds it in the next round.
        if (call.thoughtSignature) turnThoughtSignatures_.insert(callRow->id(), *call.thoughtSignature);

        const std::expected<QString, ChatToolError> result = tools_.dispatch(call.name, call.input);
        // A failed dispatch also gives a result, so the stored call does not stay without an
        // answer.
        const QString resultJSON = result ? *result : unknownToolResult(result.error().errorDescription());
        // Inserted after the call row, because fetchHistory relies on insertion order when both
        // have the same time. One save then covers the two rows.
        context->insert(ChatMessage::create(QStringLiteral("tool"), QString(), call.name, inputJSON, resultJSON));
        if (const auto saved = context->save(); !saved) {
            qCCritical(AppLog::chat(), "Failed to save tool turn: %s", qUtf8Printable(saved.error().description()));
        }

        // Counted after the tool has run and its result is stored. With a limit of 3, the third
        // tool still runs, but no fourth request is sent.
        if (++executedToolCalls >= maxToolCallsPerTurn) {
            setErrorMessage(ChatServiceError::toolLoopCapHit(maxToolCallsPerTurn).errorDescription());
            endSend();
            co_return;
        }
    }
}

// Gives one failure three forms: a public description for the log, a message for the user and a
// reportable error for the environment. It does not end the turn; callers follow it with endSend.
void ChatService::handleRequestFailure(const ChatServiceError& error, const QString& provider, const QString& model) {
    qCCritical(AppLog::chat(), "Chat request failed: %s", qUtf8Printable(error.publicDescription()));
    switch (error.kind()) {
    case ChatServiceError::Kind::transferFailed:
        setErrorMessage(QStringLiteral("Network error contacting ") + provider + QStringLiteral(". Check your connection."));
        break;
    case ChatServiceError::Kind::unreadableJson:
        setErrorMessage(QStringLiteral("Chat request failed. Please try again."));
        break;
    default: setErrorMessage(error.errorDescription()); break;
    }
    // An unsupported provider or a missing key ends send earlier and is not reported through here.
    environment_.report(error.reportable(), QStringLiteral("chat.llm"),
                        {{QStringLiteral("provider"), provider}, {QStringLiteral("model"), model}});
}

// Fetches newest first because the limit must keep the end of the conversation; sorted the other
// way, it would keep the beginning.
std::vector<ChatTurn> ChatService::fetchHistory(ModelContext& context) const {
    FetchDescriptor<ChatMessage> newest;
    // Rows that share createdAt (a tool call and its result usually do) come newest insertion
    // first, so reversing gives the order they were written in.
    newest.sortBy = {ChatMessage::Fields::createdAt.descending()};
    newest.fetchLimit = historyLimit;
    const auto rows = context.fetch(newest);
    if (!rows) {
        qCCritical(AppLog::chat(), "Failed to fetch chat history: %s", qUtf8Printable(rows.error().description()));
        return {};
    }
    std::vector<std::shared_ptr<ChatMessage>> ordered(rows->rbegin(), rows->rend());
    // The limit can cut a turn in half, so rows before the first user row are dropped. With a
    // limit of 4, the rows question, call, result, answer, question lose the first one; call,
    // result and answer then go too, and only the last question is sent. Without a user row the
    // history is empty.
    const auto firstUser = std::find_if(ordered.begin(), ordered.end(),
                                        [](const auto& row) { return row->role() == QLatin1String("user"); });
    std::vector<ChatTurn> history;
    for (auto it = firstUser; it != ordered.end(); ++it) {
        const ChatMessage& row = **it;
        // Only calls of the running turn are found here; rows of earlier turns get no signature.
        const auto signature = turnThoughtSignatures_.constFind(row.id());
        history.push_back(ChatTurn{row.id(), row.role(), row.text(), row.toolName(), row.toolInputJSON(), row.toolResultJSON(),
                                   signature == turnThoughtSignatures_.constEnd() ? std::nullopt
                                                                                   : std::optional<QString>(*signature)});
    }
    return history;
}

// Reads every message without a limit, removes them and saves once. The error message is cleared
// only after that save has succeeded.
void ChatService::clearHistory() {
    const std::shared_ptr<ModelContext> context = environment_.context();
    if (!context) {
        setErrorMessage(QStringLiteral("Chat unavailable — no data store."));
        return;
    }
    const auto rows = context->fetch(FetchDescriptor<ChatMessage>());
    if (!rows) {
        setErrorMessage(QStringLiteral("Couldn't clear the conversation: ") + rows.error().description());
        qCCritical(AppLog::chat(), "Failed to clear chat history: %s", qUtf8Printable(rows.error().description()));
        return;
    }
    for (const auto& row : *rows) context->remove(row);
    if (const auto saved = context->save(); !saved) {
        setErrorMessage(QStringLiteral("Couldn't clear the conversation: ") + saved.error().description());
        qCCritical(AppLog::chat(), "Failed to clear chat history: %s", qUtf8Printable(saved.error().description()));
        return;
    }
    setErrorMessage(std::nullopt);
    // rows still holds the removed messages, so its size is the number deleted.
    qCInfo(AppLog::chat(), "Cleared chat history (%ld messages)", static_cast<long>(rows->size()));
}

}  // namespace quorix
