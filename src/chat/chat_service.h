#pragma once

#include "chat/chat_environment.h"
#include "chat/chat_error.h"
#include "chat/chat_tools.h"
#include "chat/chat_turn.h"
#include "intelligence/provider_client.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace quorix {

class ModelContext;

// The assistant conversation of the "Ask AI" page. Every turn is a ChatMessage row; a send stores
// the user's turn, asks the user's provider (with the system prompt, the 40 newest rows and the
// nine tools), runs each tool call the model makes and feeds its result back, until the model
// answers in text or ten tool calls have run. Main thread; one send at a time is the caller's
// duty (isResponding says when one runs). Its outcome shows only in the rows, isResponding and
// errorMessage.
class ChatService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isResponding READ isResponding NOTIFY isRespondingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    static constexpr int maxToolCallsPerTurn = 10;
    static constexpr int historyLimit = 40;

    explicit ChatService(ChatEnvironment environment, QObject* parent = nullptr);
    ~ChatService() override;

    // The process-wide instance; install() sets it up at start-up.
    static ChatService& shared();
    static void install(ChatEnvironment environment);

    bool isResponding() const { return isResponding_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }

    // Sends the user's text; ends when the send has (at once for blank text). Never fails.
    QCoro::Task<void> send(QString text);
    // Deletes the whole conversation.
    void clearHistory();

    // The 40 newest rows, oldest first, from the first user turn on, in the order they were
    // written (rows written in the same millisecond keep that order).
    std::vector<ChatTurn> fetchHistory(ModelContext& context) const;

signals:
    void isRespondingChanged(bool isResponding);
    void errorMessageChanged();

private:
    void setResponding(bool responding);
    void setErrorMessage(const std::optional<QString>& message);
    void handleRequestFailure(const ChatServiceError& error, const QString& provider, const QString& model);
    void endSend();

    ChatEnvironment environment_;
    ChatTools tools_;
    ProviderClient client_;
    bool isResponding_ = false;
    std::optional<QString> errorMessage_;
    QHash<QUuid, QString> turnThoughtSignatures_;
};

}  // namespace quorix
