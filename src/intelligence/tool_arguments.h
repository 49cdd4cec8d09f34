#pragma once

#include "intelligence/provider_json.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorix {

// Reading the arguments a model passed to one of our tools.

// How much of a model's answer is kept. A real answer is written in at most
// providerOutputTokenLimit tokens: a summary of a few sentences, tens of decisions, action items
// or themes of one sentence each. The bounds lie far above that; what lies beyond them is
// dropped as the answer is read, and logged once per answer.
inline constexpr qsizetype kMaxAnswerListEntries = 500;     // the entries of one list
inline constexpr qsizetype kMaxAnswerEntryLength = 2'000;   // the characters of one entry: a long paragraph
inline constexpr qsizetype kMaxAnswerTextLength = 100'000;  // the characters of a summary's or a reply's text

// What the bounds cut from one answer, noted while it is read: member names and counts only.
class AnswerCuts {
public:
    // `text` cut to `limit` characters (UTF-16 code units, never inside a character), the cut
    // noted under `member`.
    QString boundText(const char* member, const QString& text, qsizetype limit);
    // One entry of the list `member` cut to kMaxAnswerEntryLength characters.
    QString boundEntry(const char* member, const QString& entry);
    // The list `member` of `given` entries kept only its first kMaxAnswerListEntries.
    void noteDroppedEntries(const char* member, qsizetype given);

    bool isEmpty() const { return cuts_.empty(); }
    // "actionItems: 500 of 12000 entries kept, 2 entries cut to 2000 characters; summary: cut to
    // 100000 characters".
    QString description() const;
    // One line in the service's `category` naming what was cut from the `answer` ("summary",
    // "digest", "chat"); nothing when nothing was.
    void log(const QLoggingCategory& category, const char* answer) const;

private:
    struct Cut {
        const char* member;
        qsizetype givenEntries = 0;     // non-zero when entries were dropped
        qsizetype shortenedEntries = 0;
        qsizetype textLimit = 0;        // non-zero when the member's text was cut to it
    };
    Cut& cutOf(const char* member);

    std::vector<Cut> cuts_;
};

// The member `name` when it is a string; nothing when it is absent or of another type.
inline std::optional<QString> stringMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The same, cut to `limit` characters.
std::optional<QString> stringMember(const Json& object, const char* name, qsizetype limit, AnswerCuts& cuts);

// The member `name` when it is an array of strings: its first kMaxAnswerListEntries entries, each
// cut to kMaxAnswerEntryLength characters. Empty when it is absent, of another type, or holds
// anything but strings (anywhere in it, also beyond the entries kept).
QStringList stringArrayMember(const Json& object, const char* name, AnswerCuts& cuts);

}  // namespace quorix
