/*
 * Decides what the items of a redirect's query mean. Lookups take the first item of a name, so
 * later duplicates have no effect. A code is judged before any error text, and the state is looked
 * up only when there is a non-empty code and a non-empty expected state.
 */
#include "platform/oauth_loopback/oauth_callback.h"

namespace quorix {

namespace {

// The result points into the list, so it is valid only while the list lives unchanged.
const CallbackQueryItem* firstNamed(const QList<CallbackQueryItem>& items, QLatin1StringView name) {
    for (const CallbackQueryItem& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

std::optional<QString> firstValue(const QList<CallbackQueryItem>& items, QLatin1StringView name) {
    const CallbackQueryItem* item = firstNamed(items, name);
    // Nothing comes back both for an absent item and for one without "=".
    return item != nullptr ? item->value : std::nullopt;
}

}  // namespace

OAuthCallbackResult parseOAuthCallback(const QList<CallbackQueryItem>& items,
                                       const std::optional<QString>& expectedState) {
    using Kind = OAuthCallbackResult::Kind;
    const std::optional<QString> code = firstValue(items, QLatin1StringView("code"));
    std::optional<QString> errorText = firstValue(items, QLatin1StringView("error_description"));
    // With "error_description&error=access_denied" the description has no value, so the text
    // becomes "access_denied".
    if (!errorText) errorText = firstValue(items, QLatin1StringView("error"));

    if (code && !code->isEmpty()) {
        if (!expectedState) return {Kind::code, *code};
        // A listener whose state was never made must not accept a redirect with an empty state.
        if (expectedState->isEmpty()) return {Kind::empty, {}};
        const std::optional<QString> state = firstValue(items, QLatin1StringView("state"));
        // A missing state counts as a mismatch, and the code is then not handed on.
        if (!state || *state != *expectedState) return {Kind::invalidState, {}};
        return {Kind::code, *code};
    }
    if (errorText && !errorText->isEmpty()) return {Kind::error, *errorText};
    return {Kind::empty, {}};
}

}  // namespace quorix
