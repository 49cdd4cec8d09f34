#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class ActionItem;
class Meeting;

// The language-model summary of one meeting. `meeting` is one side of a one-to-one pair with
// Meeting::summary; `actionItems` is derived from ActionItem::summary.
class MeetingSummary final : public PersistentModel {
public:
    // A new summary: fresh id, createdAt now, no action items.
    static std::shared_ptr<MeetingSummary> create(const QString& summaryText, const QStringList& keyDecisions,
                                                  const QStringList& followUpTopics, const QString& llmProvider,
                                                  const QString& llmModel, const std::shared_ptr<Meeting>& meeting);
    // The summary's action items, in no particular order (a read error is logged and reads as
    // none). fetchActionItems() is one fetch as the descriptor asks and reports read errors.
    std::vector<std::shared_ptr<ActionItem>> actionItems() const;
    std::expected<std::vector<std::shared_ptr<ActionItem>>, StoreError> fetchActionItems(
        const FetchDescriptor<ActionItem>& descriptor = {}) const;
    // Replaces the membership: items not in the list lose their summary.
    void setActionItems(const std::vector<std::shared_ptr<ActionItem>>& items);

    QString summaryText() const;
    QStringList keyDecisions() const;
    QStringList followUpTopics() const;
    QString llmProvider() const;
    QString llmModel() const;
    QDateTime createdAt() const;
    std::shared_ptr<Meeting> meeting() const;

    void setSummaryText(const QString& value);
    void setKeyDecisions(const QStringList& value);
    void setFollowUpTopics(const QStringList& value);
    void setLlmProvider(const QString& value);
    void setLlmModel(const QString& value);
    void setCreatedAt(const QDateTime& value);
    void setMeeting(const std::shared_ptr<Meeting>& value);

    enum Property : int {
        kId,
        kSummaryText,
        kKeyDecisions,
        kFollowUpTopics,
        kLlmProvider,
        kLlmModel,
        kCreatedAt,
        kMeeting
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. MeetingSummary::Fields::summaryText.
    struct Fields;

private:
    MeetingSummary();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct MeetingSummary::Fields {
    static constexpr Field<MeetingSummary, QUuid> id{MeetingSummary::kId};
    static constexpr Field<MeetingSummary, QString> summaryText{MeetingSummary::kSummaryText};
    static constexpr Field<MeetingSummary, QString> llmProvider{MeetingSummary::kLlmProvider};
    static constexpr Field<MeetingSummary, QString> llmModel{MeetingSummary::kLlmModel};
    static constexpr Field<MeetingSummary, QDateTime> createdAt{MeetingSummary::kCreatedAt};
    static constexpr ToOneField<MeetingSummary, Meeting> meeting{MeetingSummary::kMeeting};
};

}  // namespace quorix
