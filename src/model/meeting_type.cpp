/*
 * Translates the kinds of meeting to their raw text, back again, and to the names people see. The
 * case list and rawValue() are the base: parsing walks the list and compares raw values, while
 * displayName() first replaces an older case by its newer one through equivalent().
 */
#include "model/meeting_type.h"

namespace quorix {

// meetingTypeFromRaw() searches this list, so a case missing here could be written by rawValue()
// but not read back.
const std::array<MeetingType, 10>& allMeetingTypes() {
    static const std::array<MeetingType, 10> all = {
        MeetingType::conversation, MeetingType::inPersonMeeting, MeetingType::virtualMeeting,
        MeetingType::hybridMeeting, MeetingType::phoneCall,      MeetingType::presentation,
        MeetingType::virtual_,     MeetingType::inPerson,        MeetingType::hybrid,
        MeetingType::adHoc,
    };
    return all;
}

QString rawValue(MeetingType type) {
    switch (type) {
    case MeetingType::conversation: return QStringLiteral("conversation");
    case MeetingType::inPersonMeeting: return QStringLiteral("inPersonMeeting");
    case MeetingType::virtualMeeting: return QStringLiteral("virtualMeeting");
    case MeetingType::hybridMeeting: return QStringLiteral("hybridMeeting");
    case MeetingType::phoneCall: return QStringLiteral("phoneCall");
    case MeetingType::presentation: return QStringLiteral("presentation");
    case MeetingType::virtual_: return QStringLiteral("virtual");
    case MeetingType::inPerson: return QStringLiteral("inPerson");
    case MeetingType::hybrid: return QStringLiteral("hybrid");
    case MeetingType::adHoc: return QStringLiteral("adHoc");
    }
    // Reached only by a number cast to the enum that matches none of its cases.
    return QStringLiteral("conversation");
}

std::optional<MeetingType> meetingTypeFromRaw(const QString& raw) {
    for (MeetingType type : allMeetingTypes()) {
        // An older raw value stays the older case: "virtual" gives virtual_, not virtualMeeting.
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

MeetingType equivalent(MeetingType type) {
    switch (type) {
    case MeetingType::virtual_: return MeetingType::virtualMeeting;
    case MeetingType::inPerson: return MeetingType::inPersonMeeting;
    case MeetingType::hybrid: return MeetingType::hybridMeeting;
    case MeetingType::adHoc: return MeetingType::conversation;
    default: return type;
    }
}

QString displayName(MeetingType type) {
    // After equivalent() the older cases cannot occur, so adHoc arrives as conversation and ends
    // in the default.
    switch (equivalent(type)) {
    case MeetingType::inPersonMeeting: return QStringLiteral("In-Person Meeting");
    case MeetingType::virtualMeeting: return QStringLiteral("Virtual Meeting");
    case MeetingType::hybridMeeting: return QStringLiteral("Hybrid Meeting");
    case MeetingType::phoneCall: return QStringLiteral("Phone Call");
    case MeetingType::presentation: return QStringLiteral("Presentation");
    default: return QStringLiteral("Conversation");
    }
}

}  // namespace quorix
