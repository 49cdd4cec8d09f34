#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace quorix {

// One hit of a search, as plain values: the row it came from is named by its ids only.
struct SearchResult {
    enum class ResultType { transcript, summary };

    QUuid id;  // new for every result built
    ResultType type = ResultType::transcript;
    QString text;                         // the statement's text or the summary's text, whole
    std::optional<QString> speakerName;   // statements: the linked speaker's name, else the label
    std::optional<QString> meetingTitle;  // the title of the row's meeting, if it has one
    QDateTime date;                       // statement start or summary creation
    std::optional<QUuid> transcriptID;    // statements only
    std::optional<QUuid> meetingID;
};

// What one search found: results merged and ordered newest first, and whether more matches exist
// than were kept.
struct SearchSnapshot {
    std::vector<SearchResult> results;
    bool hitLimit = false;
};

}  // namespace quorix
