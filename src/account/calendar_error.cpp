/*
 * Turns a calendar error into the sentence the user reads and into the form used for error
 * reports, which carries that same sentence.
 */
#include "account/calendar_error.h"

namespace quorix {

QString CalendarError::description() const {
    switch (kind) {
    case Kind::apiError: return text;
    case Kind::parseError: return QStringLiteral("Failed to parse calendar data: ") + text;
    case Kind::tokenExpired: return QStringLiteral("Calendar access expired. Reconnect in Settings.");
    case Kind::invalidResponse: return QStringLiteral("Invalid response from calendar service");
    case Kind::timedOut: return QStringLiteral("Calendar connection timed out. Please try again.");
    case Kind::cancelled: return QStringLiteral("Calendar connection cancelled.");
    }
    return text;
}

// The code is the position in Kind, from 0 for apiError to 5 for cancelled, so reordering the
// enumerators changes the reported codes.
ReportableError CalendarError::reportable() const {
    return {QStringLiteral("CalendarError"), static_cast<qint64>(kind), description()};
}

}  // namespace quorix
