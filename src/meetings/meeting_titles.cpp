/*
 * Gives a meeting a title from the labels on its statements. The two predicates decide which
 * titles may be replaced and which labels count as names; the renaming relies on both, so it
 * belongs after attribution has set the labels.
 */
#include "meetings/meeting_titles.h"

#include "model/meeting.h"
#include "model/speaker.h"
#include "model/transcript.h"

#include <QStringList>

#include <algorithm>

namespace quorix {

bool isGenericMeetingTitle(const QString& title) {
    return title == QStringLiteral("Conversation") || title == QStringLiteral("Virtual Meeting") ||
           title == QStringLiteral("Phone Call") || title == QStringLiteral("Ad-hoc Conversation") ||
           title.endsWith(QStringLiteral(" Conversation"));
}

bool isAnonymousSpeakerLabel(const QString& label) {
    return label.isEmpty() || label == QStringLiteral("Unknown") || label.startsWith(QStringLiteral("Speaker")) ||
           label.startsWith(QStringLiteral("Remote Speaker"));
}

void autoTitleConversation(Meeting& meeting) {
    if (meeting.calendarEventID()) return;
    if (!isGenericMeetingTitle(meeting.title())) return;

    const auto transcripts = meeting.transcripts();
    QStringList names;
    for (const auto& transcript : transcripts) {
        const QString label = transcript->speakerLabel();
        // Each name counts once, however many statements carry it.
        if (!isAnonymousSpeakerLabel(label) && !names.contains(label)) names.append(label);
    }
    // With no name, or with three or more, the title stays as it is.
    if (names.size() == 1) {
        const QString& name = names.first();
        // One statement under this label linked to the current user is enough to keep the old
        // title.
        const bool spokenByUser = std::ranges::any_of(transcripts, [&](const auto& transcript) {
            const auto speaker = transcript->speaker();
            return transcript->speakerLabel() == name && speaker && speaker->isCurrentUser();
        });
        if (!spokenByUser) meeting.setTitle(name + QStringLiteral(" Conversation"));
    } else if (names.size() == 2) {
        // Sorting makes the title independent of who spoke first: "Ben", "Ann" gives "Ann and Ben
        // Conversation".
        std::ranges::sort(names, [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
        meeting.setTitle(names[0] + QStringLiteral(" and ") + names[1] + QStringLiteral(" Conversation"));
    }
}

}  // namespace quorix
