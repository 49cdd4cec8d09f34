#pragma once

#include "model/persistent_model.h"
#include "model/predicate.h"
#include "model/meeting_type.h"
#include "model/meeting_processing_status.h"

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

class MeetingSummary;
class Transcript;

// One recorded conversation or meeting. `transcripts` and `summary` are derived from the other
// side (Transcript::meeting, MeetingSummary::meeting): reading them reflects unsaved changes of
// the same context, and they are empty while the meeting is in no context.
class Meeting final : public PersistentModel {
public:
    // A new meeting: fresh id, no end, detectedSpeakerCount 0, createdAt now, status "recording".
    static std::shared_ptr<Meeting> create(const QString& title, const QDateTime& startTime,
                                           MeetingType meetingType,
                                           const std::optional<QString>& calendarEventID = std::nullopt,
                                           const std::optional<QString>& appBundleID = std::nullopt,
                                           const QStringList& attendeeNames = {},
                                           const std::optional<QString>& calendarEventDescription = std::nullopt);
    // meetingTypeRaw parsed; unreadable text gives conversation.
    MeetingType meetingType() const;
    // processingStatusRaw parsed; unreadable text gives recording.
    MeetingProcessingStatus processingStatus() const;

    // The statements of the meeting, in no particular order. A read error is logged and reads as
    // no statements; fetchTranscripts() reports it.
    std::vector<std::shared_ptr<Transcript>> transcripts() const;
    // The statements of the meeting as one fetch: `descriptor` may narrow them, sort and limit
    // them and name relationships to read along (`{TF::speaker}` reads every statement's speaker
    // in the same fetch). A read error comes back to the caller.
    std::expected<std::vector<std::shared_ptr<Transcript>>, StoreError> fetchTranscripts(
        const FetchDescriptor<Transcript>& descriptor = {}) const;
    // Replaces the membership: statements not in the list lose their meeting.
    void setTranscripts(const std::vector<std::shared_ptr<Transcript>>& transcripts);
    // The meeting's summary, or null (also when the read fails; fetchSummary() reports that).
    std::shared_ptr<MeetingSummary> summary() const;
    std::expected<std::shared_ptr<MeetingSummary>, StoreError> fetchSummary() const;
    // Makes `summary` the meeting's only summary (a previous one loses its meeting); null clears it.
    void setSummary(const std::shared_ptr<MeetingSummary>& summary);

    QString title() const;
    QDateTime startTime() const;
    std::optional<QDateTime> endTime() const;
    QString meetingTypeRaw() const;
    std::optional<QString> calendarEventID() const;
    std::optional<QString> appBundleID() const;
    QStringList attendeeNames() const;
    qint64 detectedSpeakerCount() const;
    QDateTime createdAt() const;
    std::optional<QString> calendarEventDescription() const;
    QString processingStatusRaw() const;  // "ready" when never written

    void setTitle(const QString& value);
    void setStartTime(const QDateTime& value);
    void setEndTime(const std::optional<QDateTime>& value);
    void setMeetingTypeRaw(const QString& value);
    void setCalendarEventID(const std::optional<QString>& value);
    void setAppBundleID(const std::optional<QString>& value);
    void setAttendeeNames(const QStringList& value);
    void setDetectedSpeakerCount(qint64 value);
    void setCreatedAt(const QDateTime& value);
    void setCalendarEventDescription(const std::optional<QString>& value);
    void setProcessingStatusRaw(const QString& value);

    enum Property : int {
        kId,
        kTitle,
        kStartTime,
        kEndTime,
        kMeetingTypeRaw,
        kCalendarEventID,
        kAppBundleID,
        kAttendeeNames,
        kDetectedSpeakerCount,
        kCreatedAt,
        kCalendarEventDescription,
        kProcessingStatusRaw
    };
    static const EntityInfo& entity();
    // Typed handles for predicates and sort keys, e.g. Meeting::Fields::title.
    struct Fields;

private:
    Meeting();
    static std::shared_ptr<PersistentModel> makeBlank();
};

struct Meeting::Fields {
    static constexpr Field<Meeting, QUuid> id{Meeting::kId};
    static constexpr Field<Meeting, QString> title{Meeting::kTitle};
    static constexpr Field<Meeting, QDateTime> startTime{Meeting::kStartTime};
    static constexpr Field<Meeting, QDateTime> endTime{Meeting::kEndTime};
    static constexpr Field<Meeting, QString> meetingTypeRaw{Meeting::kMeetingTypeRaw};
    static constexpr Field<Meeting, QString> calendarEventID{Meeting::kCalendarEventID};
    static constexpr Field<Meeting, QString> appBundleID{Meeting::kAppBundleID};
    static constexpr Field<Meeting, qint64> detectedSpeakerCount{Meeting::kDetectedSpeakerCount};
    static constexpr Field<Meeting, QDateTime> createdAt{Meeting::kCreatedAt};
    static constexpr Field<Meeting, QString> calendarEventDescription{Meeting::kCalendarEventDescription};
    static constexpr Field<Meeting, QString> processingStatusRaw{Meeting::kProcessingStatusRaw};
};

}  // namespace quorix
