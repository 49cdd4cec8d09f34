/*
 * Reads strings and string lists out of a model's tool arguments and holds them to fixed bounds.
 * The readers pass each value through an AnswerCuts, which shortens it and notes the cut under the
 * member's name; once all members are read, the caller logs the notes together.
 */
#include "intelligence/tool_arguments.h"

#include "core/bounded_text.h"

#include <algorithm>
#include <cstring>

namespace quorix {

// Finds the member's record or adds one. Names are compared by content because equal literals may
// have different addresses. The pointer itself is stored, so the name must outlive this object.
// The returned reference holds only until the next record is added, so callers use it at once.
AnswerCuts::Cut& AnswerCuts::cutOf(const char* member) {
    const auto found = std::find_if(cuts_.begin(), cuts_.end(),
                                    [member](const Cut& cut) { return std::strcmp(cut.member, member) == 0; });
    if (found != cuts_.end()) return *found;
    return cuts_.emplace_back(Cut{member});
}

QString AnswerCuts::boundText(const char* member, const QString& text, qsizetype limit) {
    // A text of exactly the limit is returned whole and leaves no note.
    if (text.size() <= limit) return text;
    cutOf(member).textLimit = limit;
    return textPrefix(text, limit);
}

QString AnswerCuts::boundEntry(const char* member, const QString& entry) {
    if (entry.size() <= kMaxAnswerEntryLength) return entry;
    ++cutOf(member).shortenedEntries;
    return textPrefix(entry, kMaxAnswerEntryLength);
}

void AnswerCuts::noteDroppedEntries(const char* member, qsizetype given) {
    cutOf(member).givenEntries = given;
}

QString AnswerCuts::description() const {
    QStringList parts;
    // Members appear in the order their first cut was noted, which is the order the answer was
    // read in.
    for (const Cut& cut : cuts_) {
        QStringList what;
        if (cut.givenEntries > 0) {
            what << QStringLiteral("%1 of %2 entries kept").arg(kMaxAnswerListEntries).arg(cut.givenEntries);
        }
        if (cut.shortenedEntries > 0) {
            what << QStringLiteral("%1 cut to %2 characters")
                        .arg(cut.shortenedEntries == 1 ? QStringLiteral("1 entry")
                                                       : QStringLiteral("%1 entries").arg(cut.shortenedEntries))
                        .arg(kMaxAnswerEntryLength);
        }
        if (cut.textLimit > 0) what << QStringLiteral("cut to %1 characters").arg(cut.textLimit);
        parts << QString::fromLatin1(cut.member) + QStringLiteral(": ") + what.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral("; "));
}

void AnswerCuts::log(const QLoggingCategory& category, const char* answer) const {
    if (isEmpty()) return;
    qCWarning(category, "The %s answer was cut to its bounds: %s", answer, qUtf8Printable(description()));
}

std::optional<QString> stringMember(const Json& object, const char* name, qsizetype limit, AnswerCuts& cuts) {
    std::optional<QString> text = stringMember(object, name);
    if (text) text = cuts.boundText(name, *text, limit);
    return text;
}

QStringList stringArrayMember(const Json& object, const char* name, AnswerCuts& cuts) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_array()) return {};
    // Checked over the full array before anything is copied, so a list is either read from its
    // start or refused as a whole.
    if (!std::all_of(found->begin(), found->end(), [](const Json& element) { return element.is_string(); })) return {};
    const auto given = static_cast<qsizetype>(found->size());
    const qsizetype kept = std::min(given, kMaxAnswerListEntries);
    QStringList values;
    values.reserve(kept);
    for (qsizetype i = 0; i < kept; ++i) {
        values.append(cuts.boundEntry(name, QString::fromStdString((*found)[static_cast<std::size_t>(i)].get<std::string>())));
    }
    // Noted only when something was dropped: exactly 500 entries leave no note, 501 are reported
    // as "500 of 501 entries kept".
    if (given > kept) cuts.noteDroppedEntries(name, given);
    return values;
}

}  // namespace quorix
