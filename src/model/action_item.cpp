/*
 * Stores an action item as property values in PersistentModel, keyed by the Property enum; the
 * accessors here convert between those values and Qt types. New items come from create(), which
 * assigns an id and sets the other properties, while makeBlank() hands out an object with none of
 * this done.
 */
#include "model/action_item.h"

#include "core/clock.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"

namespace quorix {

ActionItem::ActionItem() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> ActionItem::makeBlank() {
    return std::shared_ptr<ActionItem>(new ActionItem());
}

const EntityInfo& ActionItem::entity() {
    // Rows follow the order of the Property enum, so dueDate is row 2 and kDueDate is 2; keep both
    // in step. The true flags mark the values that may be absent. Related entities are given as
    // function addresses, not calls, so building this static does not need theirs first.
    static const EntityInfo info{
        "ActionItem",
        3,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"text", ValueType::text, false, nullptr},
            {"dueDate", ValueType::date, true, nullptr},
            {"isCompleted", ValueType::boolean, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"assignedTo", ValueType::toOne, true, &Speaker::entity},
            {"summary", ValueType::toOne, true, &MeetingSummary::entity},
        },
        &ActionItem::makeBlank,
    };
    return info;
}

std::shared_ptr<ActionItem> ActionItem::create(const QString& text, const std::optional<QDateTime>& dueDate,
                                          const std::shared_ptr<Speaker>& assignedTo,
                                          const std::shared_ptr<MeetingSummary>& summary) {
    std::shared_ptr<ActionItem> item(new ActionItem());
    item->assignFreshId();
    item->setText(text);
    item->setDueDate(dueDate);
    item->setAssignedTo(assignedTo);
    item->setSummary(summary);
    item->setIsCompleted(false);
    item->setCreatedAt(Clock::shared()->now().toUTC());
    return item;
}

QString ActionItem::text() const {
    return textValue(kText);
}

void ActionItem::setText(const QString& value) {
    // A null string becomes an empty one, as text is not an optional property.
    setValue(kText, QVariant(value.isNull() ? QString("") : value));
}

std::optional<QDateTime> ActionItem::dueDate() const {
    return optionalDate(kDueDate);
}

void ActionItem::setDueDate(const std::optional<QDateTime>& value) {
    setValue(kDueDate, fromOptional(value));
}

bool ActionItem::isCompleted() const {
    return value(kIsCompleted).toBool();
}

void ActionItem::setIsCompleted(bool value) {
    setValue(kIsCompleted, QVariant::fromValue(value));
}

QDateTime ActionItem::createdAt() const {
    return dateValue(kCreatedAt);
}

void ActionItem::setCreatedAt(const QDateTime& value) {
    // Kept in UTC whatever zone the caller's time is in.
    setValue(kCreatedAt, value.toUTC());
}

std::shared_ptr<Speaker> ActionItem::assignedTo() const {
    // The cast is unchecked and relies on entity() declaring Speaker for this property; null stays
    // null.
    return std::static_pointer_cast<Speaker>(relatedObject(kAssignedTo));
}

void ActionItem::setAssignedTo(const std::shared_ptr<Speaker>& value) {
    setRelatedObject(kAssignedTo, value);
}

std::shared_ptr<MeetingSummary> ActionItem::summary() const {
    return std::static_pointer_cast<MeetingSummary>(relatedObject(kSummary));
}

void ActionItem::setSummary(const std::shared_ptr<MeetingSummary>& value) {
    setRelatedObject(kSummary, value);
}

}  // namespace quorix
