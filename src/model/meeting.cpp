/*
 * Implements the meeting record and its links to transcripts and a summary. Plain values go
 * through the PersistentModel store by Property number, with enums kept as text and parsed on
 * reading. The links are not stored on the meeting: each transcript or summary points at its
 * meeting, so reading a link looks up the objects that point here, and writing one changes those
 * objects instead. For both links, a fetch method returns read errors to the caller, while the
 * plain getter does not.
 */
#include "model/meeting.h"

#include "core/app_log.h"
#include "core/clock.h"
#include "model/meeting_summary.h"
#include "model/transcript.h"

#include <algorithm>

namespace quorix {

Meeting::Meeting() : PersistentModel(entity()) {}

std::shared_ptr<PersistentModel> Meeting::makeBlank() {
    return std::shared_ptr<Meeting>(new Meeting());
}

// Rows follow the order of the Property enum, from kId at 0 to kProcessingStatusRaw at 11, so
// change both together. The extra "ready" on the last row is that property's default, which
// create() overrides with "recording".
const EntityInfo& Meeting::entity() {
    static const EntityInfo info{
        "Meeting",
        1,
        {
            {"id", ValueType::uuid, false, nullptr},
            {"title", ValueType::text, false, nullptr},
            {"startTime", ValueType::date, false, nullptr},
            {"endTime", ValueType::date, true, nullptr},
            {"meetingTypeRaw", ValueType::text, false, nullptr},
            {"calendarEventID", ValueType::text, true, nullptr},
            {"appBundleID", ValueType::text, true, nullptr},
            {"attendeeNames", ValueType::textArray, false, nullptr},
            {"detectedSpeakerCount", ValueType::integer, false, nullptr},
            {"createdAt", ValueType::date, false, nullptr},
            {"calendarEventDescription", ValueType::text, true, nullptr},
            {"processingStatusRaw", ValueType::text, false, nullptr, "ready"},
        },
        &Meeting::makeBlank,
    };
    return info;
}

// Runs the normal setters on a blank object, so null texts and local times are normalised as in
// later edits. The end time is not touched here; it stays absent until setEndTime() is called.
std::shared_ptr<Meeting> Meeting::create(const QString& title, const QDateTime& startTime,
                                    MeetingType meetingType, const std::optional<QString>& calendarEventID,
                                    const std::optional<QString>& appBundleID, const QStringList& attendeeNames,
                                    const std::optional<QString>& calendarEventDescription) {
    std::shared_ptr<Meeting> meeting(new Meeting());
    meeting->assignFreshId();
    meeting->setTitle(title);
    meeting->setStartTime(startTime);
    meeting->setMeetingTypeRaw(rawValue(meetingType));
    meeting->setCalendarEventID(calendarEventID);
    meeting->setAppBundleID(appBundleID);
    meeting->setAttendeeNames(attendeeNames);
    meeting->setDetectedSpeakerCount(0);
    meeting->setCreatedAt(Clock::shared()->now().toUTC());
    meeting->setCalendarEventDescription(calendarEventDescription);
    meeting->setProcessingStatusRaw(rawValue(MeetingProcessingStatus::recording));
    return meeting;
}

// The fallback matters for text written through setMeetingTypeRaw(), which accepts any string;
// create() writes the text of a real MeetingType.
MeetingType Meeting::meetingType() const {
    return meetingTypeFromRaw(meetingTypeRaw()).value_or(MeetingType::conversation);
}

MeetingProcessingStatus Meeting::processingStatus() const {
    // Matching is exact, so "Ready" is not recognised and gives recording. That differs from the
    // entity's default, "ready", which parses normally.
    return meetingProcessingStatusFromRaw(processingStatusRaw()).value_or(MeetingProcessingStatus::recording);
}

std::vector<std::shared_ptr<Transcript>> Meeting::transcripts() const {
    return castAll<Transcript>(inverseObjects(Transcript::entity(), Transcript::kMeeting));
}

std::expected<std::vector<std::shared_ptr<Transcript>>, StoreError> Meeting::fetchTranscripts(
    const FetchDescriptor<Transcript>& descriptor) const {
    return fetchInverse(Transcript::kMeeting, descriptor);
}

// With statements 1 and 2 attached and 2 and 3 passed in, 1 is released, 2 is set again and 3 is
// attached. The meeting must already be owned by a shared_ptr, or shared_from_this() throws.
void Meeting::setTranscripts(const std::vector<std::shared_ptr<Transcript>>& transcripts) {
    const auto self = std::static_pointer_cast<Meeting>(shared_from_this());
    // The getter returns its own vector, so releasing statements does not disturb this loop.
    // `this->` is needed because the parameter hides the method of the same name.
    for (const auto& current : this->transcripts()) {
        // Compares pointers, not ids: a different object carrying the same id does not count as
        // being in the list.
        if (std::find(transcripts.begin(), transcripts.end(), current) == transcripts.end()) current->setMeeting(nullptr);
    }
    for (const auto& transcript : transcripts) {
        // Null entries are allowed and skipped.
        if (!transcript) continue;
        transcript->setMeeting(self);
        adoptSource(Transcript::kMeeting, transcript);
    }
}

std::shared_ptr<MeetingSummary> Meeting::summary() const {
    auto summary = fetchSummary();
    // Tests for a failed read, not for a missing summary. A meeting without one passes this check
    // and returns the null pointer inside the result.
    if (!summary) {
        qCWarning(AppLog::app()) << "Relationship read failed:" << summary.error().description();
        return nullptr;
    }
    return *summary;
}

std::expected<std::shared_ptr<MeetingSummary>, StoreError> Meeting::fetchSummary() const {
    // The default descriptor sets no filter, order or limit, so every summary pointing here is
    // read and the loop below chooses.
    const auto summaries = fetchInverse(MeetingSummary::kMeeting, FetchDescriptor<MeetingSummary>());
    if (!summaries) return std::unexpected(summaries.error());
    std::shared_ptr<MeetingSummary> newest;
    for (const auto& s : *summaries) {
        // The latest createdAt wins, and the strict comparison keeps the first one met on a tie:
        // with 10:00, 10:05 and 10:05, the second is returned. With no summaries, the result stays
        // null.
        if (!newest || s->createdAt() > newest->createdAt()) newest = s;
    }
    return newest;
}

void Meeting::setSummary(const std::shared_ptr<MeetingSummary>& summary) {
    if (summary) {
        // The previous summary is not released here, because MeetingSummary::setMeeting() does it
        // before linking the new one.
        summary->setMeeting(std::static_pointer_cast<Meeting>(shared_from_this()));
        adoptSource(MeetingSummary::kMeeting, summary);
        return;
    }
    // Clearing detaches every summary that points here, not just the newest one that summary()
    // would return. They lose their meeting but are not deleted by this code.
    for (const auto& current : castAll<MeetingSummary>(inverseObjects(MeetingSummary::entity(), MeetingSummary::kMeeting))) {
        current->setMeeting(nullptr);
    }
}

QString Meeting::title() const {
    return textValue(kTitle);
}

void Meeting::setTitle(const QString& value) {
    setValue(kTitle, QVariant(value.isNull() ? QString("") : value));
}

QDateTime Meeting::startTime() const {
    return dateValue(kStartTime);
}

void Meeting::setStartTime(const QDateTime& value) {
    setValue(kStartTime, value.toUTC());
}

std::optional<QDateTime> Meeting::endTime() const {
    return optionalDate(kEndTime);
}

void Meeting::setEndTime(const std::optional<QDateTime>& value) {
    setValue(kEndTime, fromOptional(value));
}

QString Meeting::meetingTypeRaw() const {
    return textValue(kMeetingTypeRaw);
}

void Meeting::setMeetingTypeRaw(const QString& value) {
    setValue(kMeetingTypeRaw, QVariant(value.isNull() ? QString("") : value));
}

std::optional<QString> Meeting::calendarEventID() const {
    return optionalText(kCalendarEventID);
}

void Meeting::setCalendarEventID(const std::optional<QString>& value) {
    setValue(kCalendarEventID, value ? QVariant::fromValue(*value) : QVariant());
}

std::optional<QString> Meeting::appBundleID() const {
    return optionalText(kAppBundleID);
}

void Meeting::setAppBundleID(const std::optional<QString>& value) {
    setValue(kAppBundleID, value ? QVariant::fromValue(*value) : QVariant());
}

QStringList Meeting::attendeeNames() const {
    // toStringList() gives an empty list when the stored value cannot be converted, so callers
    // need no separate check.
    return value(kAttendeeNames).toStringList();
}

void Meeting::setAttendeeNames(const QStringList& value) {
    setValue(kAttendeeNames, QVariant::fromValue(value));
}

qint64 Meeting::detectedSpeakerCount() const {
    // An unset value converts to 0, the same number create() writes.
    return value(kDetectedSpeakerCount).toLongLong();
}

void Meeting::setDetectedSpeakerCount(qint64 value) {
    setValue(kDetectedSpeakerCount, QVariant::fromValue(value));
}

QDateTime Meeting::createdAt() const {
    return dateValue(kCreatedAt);
}

void Meeting::setCreatedAt(const QDateTime& value) {
    setValue(kCreatedAt, value.toUTC());
}

std::optional<QString> Meeting::calendarEventDescription() const {
    return optionalText(kCalendarEventDescription);
}

void Meeting::setCalendarEventDescription(const std::optional<QString>& value) {
    setValue(kCalendarEventDescription, value ? QVariant::fromValue(*value) : QVariant());
}

QString Meeting::processingStatusRaw() const {
    return textValue(kProcessingStatusRaw);
}

void Meeting::setProcessingStatusRaw(const QString& value) {
    setValue(kProcessingStatusRaw, QVariant(value.isNull() ? QString("") : value));
}

}  // namespace quorix
