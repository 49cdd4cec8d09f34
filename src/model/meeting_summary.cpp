/*
 * Implements the stored summary of a meeting, which sits between the meeting and its action items.
 * The link to the meeting is a property of the summary itself, while the action items are found
 * through their own link back to it. setMeeting() is where the rule of one summary per meeting is
 * kept, and both create() and Meeting::setSummary() rely on it. The remaining accessors pass
 * values to the PersistentModel store, replacing null texts and converting dates to UTC.
 */
#include "model/meeting_summary.h"

#include "core/clock.h"
#include "model/action_item.h"
#include "model/meeting.h"

#include <algorithm>

namespace quorix {

MeetingSummary::MeetingSummary() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> MeetingSummary::makeBlank() {
    return std::shared_ptr<MeetingSummary>(new MeetingSummary());
}

// The meeting row names its target by the address of Meeting::entity, so building this description
// does not call that function. Action items have no row, because their side holds the link.
const EntityInfo& MeetingSummary::entity() {
    static const EntityInfo info{
        "MeetingSummary",
        2,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"summaryText", ValueType::text, false, nullptr, nullptr, true},
            {"keyDecisions", ValueType::textArray, false, nullptr},
            {"followUpTopics", ValueType::textArray, false, nullptr},
            {"llmProvider", ValueType::text, false, nullptr},
            {"llmModel", ValueType::text, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"meeting", ValueType::toOne, true, &Meeting::entity},
        },
        &MeetingSummary::makeBlank,
    };
    return info;
}

std::shared_ptr<MeetingSummary> MeetingSummary::create(const QString& summaryText, const QStringList& keyDecisions,
                                                  const QStringList& followUpTopics, const QString& llmProvider,
                                                  const QString& llmModel, const std::shared_ptr<Meeting>& meeting) {
    std::shared_ptr<MeetingSummary> summary(new MeetingSummary());
    summary->assignFreshId();
    summary->setSummaryText(summaryText);
    summary->setKeyDecisions(keyDecisions);
    summary->setFollowUpTopics(followUpTopics);
    summary->setLlmProvider(llmProvider);
    summary->setLlmModel(llmModel);
    summary->setCreatedAt(Clock::shared()->now().toUTC());
    // Goes through setMeeting(), so creating a summary for a meeting that already has one detaches
    // the older one at once. A null meeting leaves the new summary unattached.
    summary->setMeeting(meeting);
    return summary;
}

void MeetingSummary::setMeeting(const std::shared_ptr<Meeting>& value) {
    // A meeting has one summary: the one it had before lets go of it.
    if (value) {
        for (const auto& other : castAll<MeetingSummary>(value->inverseObjects(entity(), kMeeting))) {
            // Skipping this object makes it harmless to set the same meeting twice. The others are
            // unlinked through setRelatedObject() directly, since clearing a link has no further
            // summaries to release.
            if (other.get() != this) other->setRelatedObject(kMeeting, nullptr);
        }
    }
    setRelatedObject(kMeeting, value);
}

std::vector<std::shared_ptr<ActionItem>> MeetingSummary::actionItems() const {
    return castAll<ActionItem>(inverseObjects(ActionItem::entity(), ActionItem::kSummary));
}

// Lets the caller filter, sort or limit the items and see a read error, which the plain vector of
// actionItems() has no way to carry.
std::expected<std::vector<std::shared_ptr<ActionItem>>, StoreError> MeetingSummary::fetchActionItems(
    const FetchDescriptor<ActionItem>& descriptor) const {
    return fetchInverse(ActionItem::kSummary, descriptor);
}

// Replaces the whole set: items left out lose their summary, and an empty list detaches all that
// actionItems() finds. Like Meeting::setTranscripts(), it needs this object to be owned by a
// shared_ptr.
void MeetingSummary::setActionItems(const std::vector<std::shared_ptr<ActionItem>>& items) {
    const auto self = std::static_pointer_cast<MeetingSummary>(shared_from_this());
    for (const auto& current : actionItems()) {
        // Membership is by object identity, and the search runs once per attached item, so the
        // cost grows with the product of both list sizes.
        if (std::find(items.begin(), items.end(), current) == items.end()) current->setSummary(nullptr);
    }
    for (const auto& item : items) {
        // A null entry is ignored, not treated as a request to clear.
        if (!item) continue;
        item->setSummary(self);
        adoptSource(ActionItem::kSummary, item);
    }
}

QString MeetingSummary::summaryText() const {
    return textValue(kSummaryText);
}

void MeetingSummary::setSummaryText(const QString& value) {
    // Null text becomes an empty, non-null string, as the entity marks this property as not
    // optional.
    setValue(kSummaryText, QVariant(value.isNull() ? QString("") : value));
}

QStringList MeetingSummary::keyDecisions() const {
    return value(kKeyDecisions).toStringList();
}

void MeetingSummary::setKeyDecisions(const QStringList& value) {
    setValue(kKeyDecisions, QVariant::fromValue(value));
}

QStringList MeetingSummary::followUpTopics() const {
    return value(kFollowUpTopics).toStringList();
}

void MeetingSummary::setFollowUpTopics(const QStringList& value) {
    setValue(kFollowUpTopics, QVariant::fromValue(value));
}

QString MeetingSummary::llmProvider() const {
    return textValue(kLlmProvider);
}

void MeetingSummary::setLlmProvider(const QString& value) {
    setValue(kLlmProvider, QVariant(value.isNull() ? QString("") : value));
}

QString MeetingSummary::llmModel() const {
    return textValue(kLlmModel);
}

void MeetingSummary::setLlmModel(const QString& value) {
    setValue(kLlmModel, QVariant(value.isNull() ? QString("") : value));
}

QDateTime MeetingSummary::createdAt() const {
    return dateValue(kCreatedAt);
}

void MeetingSummary::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

std::shared_ptr<Meeting> MeetingSummary::meeting() const {
    // The cast is unchecked and relies on entity() naming Meeting as the target of this link. A
    // null link stays null, so callers must test the result.
    return std::static_pointer_cast<Meeting>(relatedObject(kMeeting));
}

}  // namespace quorix
