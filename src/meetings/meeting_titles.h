#pragma once

#include <QString>

namespace quorix {

class Meeting;

// "Conversation", "Virtual Meeting", "Phone Call", "Ad-hoc Conversation" and every title that
// ends with " Conversation". Exact comparison: case and spaces count.
bool isGenericMeetingTitle(const QString& title);

// A statement label that names nobody: empty, "Unknown", or beginning with "Speaker" or
// "Remote Speaker" (the generic labels of attribution).
bool isAnonymousSpeakerLabel(const QString& label);

// Renames a meeting with a generic title and no calendar event after the one or two people who
// spoke in it: "<name> Conversation" (unless that one person is the current user) or
// "<first> and <second> Conversation" in plain string order. Does not save.
void autoTitleConversation(Meeting& meeting);

}  // namespace quorix
