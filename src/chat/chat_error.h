#pragma once

#include "core/reportable_error.h"

#include <QString>

namespace quorix {

// The chat's errors. The first five are the ones users read in the chat page's banner; the last
// two carry failures from below the provider layer (the transfer, an unreadable or unwritable
// JSON body), whose texts the service chooses itself so nothing the provider sent reaches a
// message or the public log.
class ChatServiceError {
public:
    enum class Kind {
        noAPIKey,         // carries the provider id
        apiFailed,        // carries the HTTP status
        parseError,       // carries the detail text
        toolLoopCapHit,   // carries the cap
        invalidResponse,
        transferFailed,   // the transfer failed (no connection, time-out, TLS); carries the error code
        unreadableJson,   // a reply body that is not JSON, or a request body that cannot be written
        unusableAPIKey,   // a stored key that cannot go into a header; carries the text saying why
        replyTooLarge,    // a reply that outgrew the size limit and was aborted; carries the limit's text
    };

    static ChatServiceError noAPIKey(const QString& provider) { return {Kind::noAPIKey, provider, 0}; }
    static ChatServiceError apiFailed(int statusCode) { return {Kind::apiFailed, {}, statusCode}; }
    static ChatServiceError parseError(const QString& detail) { return {Kind::parseError, detail, 0}; }
    static ChatServiceError toolLoopCapHit(int max) { return {Kind::toolLoopCapHit, {}, max}; }
    static ChatServiceError invalidResponse() { return {Kind::invalidResponse, {}, 0}; }
    static ChatServiceError transferFailed(int code) { return {Kind::transferFailed, {}, code}; }
    static ChatServiceError unreadableJson() { return {Kind::unreadableJson, {}, 0}; }
    static ChatServiceError unusableAPIKey(const QString& why) { return {Kind::unusableAPIKey, why, 0}; }
    static ChatServiceError replyTooLarge(const QString& text) { return {Kind::replyTooLarge, text, 0}; }

    Kind kind() const { return kind_; }
    int code() const { return code_; }
    const QString& text() const { return text_; }

    // The fixed English text of the five user-facing kinds, the reason of an unusable key; for the
    // other two the service's own
    // texts ("Network error contacting …", "Chat request failed. Please try again.").
    QString errorDescription() const;
    // A line for the public log: the status, the transfer error code or a fixed text.
    QString publicDescription() const;
    // The error as the error reporter groups it: a transfer failure is reported as apiFailed with
    // its error code, an unreadable body as invalidResponse.
    ReportableError reportable() const;

    bool operator==(const ChatServiceError&) const = default;

private:
    ChatServiceError(Kind kind, QString text, int code) : kind_(kind), text_(std::move(text)), code_(code) {}

    Kind kind_;
    QString text_;
    int code_;
};

}  // namespace quorix
