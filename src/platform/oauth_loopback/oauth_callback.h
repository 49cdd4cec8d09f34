#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quorix {

// One item of a redirect's query: its name and, when the item carries "=", its value (both
// percent-decoded; a plus sign stays a plus sign).
struct CallbackQueryItem {
    QString name;
    std::optional<QString> value;

    friend bool operator==(const CallbackQueryItem&, const CallbackQueryItem&) = default;
};

// What a redirect's query says.
struct OAuthCallbackResult {
    enum class Kind { code, error, invalidState, empty };

    Kind kind = Kind::empty;
    QString text;  // the code for `code`, the provider's error text for `error`

    friend bool operator==(const OAuthCallbackResult&, const OAuthCallbackResult&) = default;
};

// Reads a redirect's query items. The code is the first "code" item's value; the error text the
// first "error_description" item's value when that item has one (even empty), else the first
// "error" item's. A non-empty code wins: with no expected state it is `code`; with one, the first
// "state" item must equal it exactly, else `invalidState`. An expected state that is empty never
// matches anything: such a redirect reads as `empty`. Then a non-empty error text gives `error`;
// anything else is `empty`.
OAuthCallbackResult parseOAuthCallback(const QList<CallbackQueryItem>& items,
                                       const std::optional<QString>& expectedState = std::nullopt);

}  // namespace quorix
