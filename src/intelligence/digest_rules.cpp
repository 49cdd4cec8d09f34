/*
 * Decides whether a summary has enough substance for a digest and whether a stored digest still
 * fits its meetings, working on plain values without reading the store.
 */
#include "intelligence/digest_rules.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <array>

namespace quorix {

namespace {

// Counts graphemes, not UTF-16 units: "e" followed by a combining accent is one character here,
// though size() gives 2.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

}  // namespace

bool summaryTextHasContent(const QString& summaryText) {
    const QString trimmed = summaryText.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    // A long summary may open with such a phrase and still go on to say something, so it is
    // accepted before the openings are compared.
    if (characterCount(trimmed) >= 160) {
        return true;
    }
    static const std::array<const char*, 7> openings = {
        "no summary available", "no meaningful content",      "no substantive content", "no meaningful conversation",
        "no substantive discussion", "nothing to summarize", "no discernible speech"};
    const QString lower = trimmed.toLower();
    for (const char* opening : openings) {
        if (lower.startsWith(QLatin1String(opening))) {
            return false;
        }
    }
    return true;
}

bool isRecoveredSessionTitle(const QString& title) { return title.startsWith(QLatin1String("Recovered session")); }

bool isDigestStale(const QList<QUuid>& inputMeetingIDs, const QDateTime& generatedAt,
                   const QList<StalenessMeeting>& eligibleMeetings) {
    // As sets, order and repeats don't matter: inputs a, b, a match eligible b, a.
    QSet<QUuid> eligible;
    for (const StalenessMeeting& meeting : eligibleMeetings) {
        eligible.insert(meeting.id);
    }
    if (eligible != QSet<QUuid>(inputMeetingIDs.begin(), inputMeetingIDs.end())) {
        return true;
    }
    for (const StalenessMeeting& meeting : eligibleMeetings) {
        // Strictly later: equal times leave the digest fresh.
        if (meeting.summaryCreatedAt && *meeting.summaryCreatedAt > generatedAt) {
            return true;
        }
    }
    return false;
}

}  // namespace quorix
