#pragma once

#include "recovery/recovery_linkage_plan.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

namespace quorix {

class Transcript;

// The attachments by meeting index, each list in input order.
std::map<int, std::vector<RecoveryLinkageAttachment>> groupedByMeeting(
    const std::vector<RecoveryLinkageAttachment>& attachments);

// The stored statement still is the one the row describes: not deleted, in no meeting, and the
// same text, start, end and speaker label. The row's id takes no part. Main thread (the
// statement's context).
bool transcriptMatchesRow(const Transcript& statement, const RecoveryLinkageRow& row);

// "Recovered session — Jan 3, 9:07 PM": English month and 12-hour clock whatever the user's
// language, in the current time zone.
QString recoveredSessionTitle(const QDateTime& start);

}  // namespace quorix
