/*
 * Declares a chat turn whose values live in the PersistentModel base and not in members of its
 * own. The Property enum, the table from entity() and the Fields handles cover the same
 * properties, so a change to one of them has to be made in all three.
 */
#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"

#include <memory>
#include <optional>

namespace quorix {

// One turn of the context chat: role "user", "assistant" or "tool". Tool fields are absent
// unless given.
class ChatMessage final : public PersistentModel {
public:
    // A new turn: fresh id, the given values, createdAt now.
    static std::shared_ptr<ChatMessage> create(const QString& role, const QString& text,
                                               const std::optional<QString>& toolName = std::nullopt,
                                               const std::optional<QString>& toolInputJSON = std::nullopt,
                                               const std::optional<QString>& toolResultJSON = std::nullopt);

    QString role() const;
    QString text() const;
    std::optional<QString> toolName() const;
    std::optional<QString> toolInputJSON() const;
    std::optional<QString> toolResultJSON() const;
    QDateTime createdAt() const;

    // Accepts any text; the role is not checked against the known ones.
    void setRole(const QString& value);
    void setText(const QString& value);
    void setToolName(const std::optional<QString>& value);
    void setToolInputJSON(const std::optional<QString>& value);
    void setToolResultJSON(const std::optional<QString>& value);
    void setCreatedAt(const QDateTime& value);

    // Numbered from 0 in declaration order: kRole is 1 and kCreatedAt is 6. A name inserted in the
    // middle shifts the later ones, so the rows of entity() must shift with it.
    enum Property : int {
        kId,
        kRole,
        kText,
        kToolName,
        kToolInputJSON,
        kToolResultJSON,
        kCreatedAt
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. ChatMessage::Fields::role.
    struct Fields;

private:
    ChatMessage();
    static std::shared_ptr<PersistentModel> makeBlank();
};

// Pairs each property number with a value type. The tool fields use plain QString here, although
// their accessors return an optional.
struct ChatMessage::Fields {
    static constexpr Field<ChatMessage, QUuid> id{ChatMessage::kId};
    static constexpr Field<ChatMessage, QString> role{ChatMessage::kRole};
    static constexpr Field<ChatMessage, QString> text{ChatMessage::kText};
    static constexpr Field<ChatMessage, QString> toolName{ChatMessage::kToolName};
    static constexpr Field<ChatMessage, QString> toolInputJSON{ChatMessage::kToolInputJSON};
    static constexpr Field<ChatMessage, QString> toolResultJSON{ChatMessage::kToolResultJSON};
    static constexpr Field<ChatMessage, QDateTime> createdAt{ChatMessage::kCreatedAt};
};

}  // namespace quorix
