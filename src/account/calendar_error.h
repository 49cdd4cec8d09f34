#pragma once

#include "core/reportable_error.h"

#include <QString>

#include <optional>

namespace quorix {

// The calendar service's own errors, each with the fixed text the user reads.
struct CalendarError {
    enum class Kind { apiError, parseError, tokenExpired, invalidResponse, timedOut, cancelled };

    Kind kind = Kind::apiError;
    QString text;  // the message of apiError, the detail of parseError

    static CalendarError apiError(QString message) { return {Kind::apiError, std::move(message)}; }
    static CalendarError parseError(QString detail) { return {Kind::parseError, std::move(detail)}; }
    static CalendarError of(Kind kind) { return {kind, {}}; }

    // apiError: its message; parseError: "Failed to parse calendar data: " and the detail;
    // tokenExpired: "Calendar access expired. Reconnect in Settings."; invalidResponse: "Invalid
    // response from calendar service"; timedOut: "Calendar connection timed out. Please try
    // again."; cancelled: "Calendar connection cancelled.".
    QString description() const;
    ReportableError reportable() const;

    friend bool operator==(const CalendarError&, const CalendarError&) = default;
};

// Any failure of a calendar operation: one of the calendar errors, or another error (the network,
// the keychain, a reply that is not JSON, the loopback handler's own) carried by its description
// and its reportable form.
struct CalendarFailure {
    std::optional<CalendarError> calendar;
    ReportableError error;

    CalendarFailure(CalendarError calendarError)  // NOLINT: a calendar error is a failure
        : calendar(calendarError), error(calendarError.reportable()) {}
    explicit CalendarFailure(ReportableError otherError) : error(std::move(otherError)) {}
    static CalendarFailure other(ReportableError otherError) { return CalendarFailure(std::move(otherError)); }
    // What an older waiter for a calendar redirect receives when a newer one replaces it.
    static CalendarFailure taskCancelled() {
        return other({QStringLiteral("CancellationError"), 1, QStringLiteral("The wait was replaced by a newer one")});
    }

    bool is(CalendarError::Kind kind) const { return calendar && calendar->kind == kind; }
    const QString& description() const { return error.description; }
};

}  // namespace quorix
