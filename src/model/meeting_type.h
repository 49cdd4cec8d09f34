#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quorix {

// The kind of a meeting. The last four are older values: they keep their own raw value but
// every reader treats them like their newer equivalent (see equivalent()). This system writes
// only conversation, inPersonMeeting, virtualMeeting and phoneCall.
enum class MeetingType {
    conversation,
    inPersonMeeting,
    virtualMeeting,
    hybridMeeting,
    phoneCall,
    presentation,
    virtual_,  // raw value "virtual"
    inPerson,
    hybrid,
    adHoc,
};

// All ten cases in declaration order.
const std::array<MeetingType, 10>& allMeetingTypes();
QString rawValue(MeetingType type);
// Exact, case-sensitive match against the ten raw values.
std::optional<MeetingType> meetingTypeFromRaw(const QString& raw);
// "Conversation", "In-Person Meeting", "Virtual Meeting", "Hybrid Meeting", "Phone Call",
// "Presentation"; older values show their equivalent's name.
QString displayName(MeetingType type);
// The newer case an older value stands for (virtual -> virtualMeeting, inPerson ->
// inPersonMeeting, hybrid -> hybridMeeting, adHoc -> conversation); other cases are themselves.
MeetingType equivalent(MeetingType type);

}  // namespace quorix
