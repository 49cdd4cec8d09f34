/*
 * Splits a speaker list into the page's groups in one pass; the first test that matches decides,
 * so no speaker lands in two groups.
 */
#include "people/speaker_sections.h"

#include "model/speaker.h"

namespace quorix {

bool isUnnamedSpeakerName(const QString& name) {
    return name == QStringLiteral("Unknown") || name.startsWith(QStringLiteral("Speaker "));
}

SpeakerSections groupSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers) {
    SpeakerSections sections;
    for (const auto& speaker : speakers) {
        // Tested before the name, so a current user still called "Unknown" goes to you.
        if (speaker->isCurrentUser()) {
            sections.you.push_back(speaker);
        } else if (isUnnamedSpeakerName(speaker->name())) {
            sections.unnamed.push_back(speaker);
        } else {
            sections.others.push_back(speaker);
        }
    }
    return sections;
}

}  // namespace quorix
