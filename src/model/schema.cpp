/*
 * Supplies the entity list, the naming of folded columns and the two version strings. Index
 * maintenance walks the list to find the folded properties.
 */
#include "model/schema.h"

#include "model/action_item.h"
#include "model/chat_message.h"
#include "model/contradiction.h"
#include "model/digest.h"
#include "model/external_link.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/speaker.h"
#include "model/transcript.h"

namespace quorix {

QString foldedColumnName(const PropertyInfo& property) {
    return QString::fromLatin1(property.name) + QStringLiteral("_folded");
}

}  // namespace quorix

namespace quorix::Schema {

QString version() {
    return QStringLiteral("1.0.0");
}

// Must change whenever the output of foldForSearch() changes, or newly folded needles would be
// compared with text folded the old way.
QString searchFoldingVersion() {
    return QStringLiteral("1");
}

const std::vector<const EntityInfo*>& entities() {
    static const std::vector<const EntityInfo*> all = {
        &Transcript::entity(), &Meeting::entity(),       &MeetingSummary::entity(),
        &ActionItem::entity(), &Speaker::entity(),       &ExternalLink::entity(),
        &Contradiction::entity(), &Digest::entity(),     &ChatMessage::entity(),
    };
    return all;
}

}  // namespace quorix::Schema
