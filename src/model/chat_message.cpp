/*
 * Keeps one chat turn as property values in the PersistentModel base. create() assigns the id,
 * runs its arguments through the setters and stamps the time; makeBlank(), registered in entity(),
 * builds the object without those steps. Required texts are turned from null to empty, and absent
 * tool fields become invalid QVariants.
 */
#include "model/chat_message.h"

#include "core/clock.h"

namespace quorix {

ChatMessage::ChatMessage() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> ChatMessage::makeBlank() {
    // The constructor is private, which rules out std::make_shared; the shared_ptr takes the new
    // object directly.
    return std::shared_ptr<ChatMessage>(new ChatMessage());
}

const EntityInfo& ChatMessage::entity() {
    // Built once, on the first call, and then shared. Row order matches the Property enum, e.g.
    // toolName is row 3 and kToolName is 3, so a new property goes at the same place in both.
    static const EntityInfo info{
        "ChatMessage",
        8,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"role", ValueType::text, false, nullptr},
            {"text", ValueType::text, false, nullptr},
            {"toolName", ValueType::text, true, nullptr},
            {"toolInputJSON", ValueType::text, true, nullptr},
            {"toolResultJSON", ValueType::text, true, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
        },
        &ChatMessage::makeBlank,
    };
    return info;
}

std::shared_ptr<ChatMessage> ChatMessage::create(const QString& role, const QString& text,
                                            const std::optional<QString>& toolName,
                                            const std::optional<QString>& toolInputJSON,
                                            const std::optional<QString>& toolResultJSON) {
    std::shared_ptr<ChatMessage> message(new ChatMessage());
    message->assignFreshId();
    message->setRole(role);
    message->setText(text);
    message->setToolName(toolName);
    message->setToolInputJSON(toolInputJSON);
    message->setToolResultJSON(toolResultJSON);
    message->setCreatedAt(Clock::shared()->now().toUTC());
    return message;
}

QString ChatMessage::role() const {
    return textValue(kRole);
}

void ChatMessage::setRole(const QString& value) {
    setValue(kRole, QVariant(value.isNull() ? QString("") : value));
}

QString ChatMessage::text() const {
    return textValue(kText);
}

void ChatMessage::setText(const QString& value) {
    setValue(kText, QVariant(value.isNull() ? QString("") : value));
}

std::optional<QString> ChatMessage::toolName() const {
    return optionalText(kToolName);
}

void ChatMessage::setToolName(const std::optional<QString>& value) {
    // An invalid QVariant stands for absent, so an empty string that is present stays distinct
    // from no tool name.
    setValue(kToolName, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QString> ChatMessage::toolInputJSON() const {
    return optionalText(kToolInputJSON);
}

void ChatMessage::setToolInputJSON(const std::optional<QString>& value) {
    setValue(kToolInputJSON, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QString> ChatMessage::toolResultJSON() const {
    return optionalText(kToolResultJSON);
}

void ChatMessage::setToolResultJSON(const std::optional<QString>& value) {
    setValue(kToolResultJSON, value ? QVariant::fromValue(*value) : QVariant());
}

QDateTime ChatMessage::createdAt() const {
    return dateValue(kCreatedAt);
}

void ChatMessage::setCreatedAt(const QDateTime& value) {
    // The same instant is stored in UTC, so the toUTC() in create() changes nothing further.
    setValue(kCreatedAt, value.toUTC());
}

}  // namespace quorix
