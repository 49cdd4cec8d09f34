#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"

#include <memory>
#include <optional>

namespace quorix {

class MeetingSummary;
class Speaker;

// One action item of a summary. `assignedTo` (inverse Speaker::actionItems) and `summary`
// (inverse MeetingSummary::actionItems) are nullified when the other side is deleted.
class ActionItem final : public PersistentModel {
public:
    // A new open item: fresh id, isCompleted false, createdAt now.
    static std::shared_ptr<ActionItem> create(const QString& text, const std::optional<QDateTime>& dueDate,
                                              const std::shared_ptr<Speaker>& assignedTo,
                                              const std::shared_ptr<MeetingSummary>& summary);

    QString text() const;
    std::optional<QDateTime> dueDate() const;
    bool isCompleted() const;
    QDateTime createdAt() const;
    std::shared_ptr<Speaker> assignedTo() const;
    std::shared_ptr<MeetingSummary> summary() const;

    void setText(const QString& value);
    void setDueDate(const std::optional<QDateTime>& value);
    void setIsCompleted(bool value);
    void setCreatedAt(const QDateTime& value);
    void setAssignedTo(const std::shared_ptr<Speaker>& value);
    void setSummary(const std::shared_ptr<MeetingSummary>& value);

    enum Property : int {
        kId,
        kText,
        kDueDate,
        kIsCompleted,
        kCreatedAt,
        kAssignedTo,
        kSummary
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. ActionItem::Fields::text.
    struct Fields;

private:
    ActionItem();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct ActionItem::Fields {
    static constexpr Field<ActionItem, QUuid> id{ActionItem::kId};
    static constexpr Field<ActionItem, QString> text{ActionItem::kText};
    static constexpr Field<ActionItem, QDateTime> dueDate{ActionItem::kDueDate};
    static constexpr Field<ActionItem, bool> isCompleted{ActionItem::kIsCompleted};
    static constexpr Field<ActionItem, QDateTime> createdAt{ActionItem::kCreatedAt};
    static constexpr ToOneField<ActionItem, Speaker> assignedTo{ActionItem::kAssignedTo};
    static constexpr ToOneField<ActionItem, MeetingSummary> summary{ActionItem::kSummary};
};

}  // namespace quorix
