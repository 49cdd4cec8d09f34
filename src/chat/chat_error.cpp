/*
 * Puts one error into three forms: the text shown to the user, a line for the log and the record
 * for the error reporter. The last two reuse the shown text except for a failed transfer and an
 * unreadable body, which get a wording or a kind of their own.
 */
#include "chat/chat_error.h"

namespace quorix {

QString ChatServiceError::errorDescription() const {
    // Without a default label a compiler can warn when a new kind has no text here.
    switch (kind_) {
    case Kind::noAPIKey:
        return QStringLiteral("No API key configured for ") + text_ + QStringLiteral(". Add your key in Settings → AI & Transcription.");
    case Kind::apiFailed: return QStringLiteral("AI provider request failed (HTTP %1).").arg(code_);
    case Kind::parseError: return QStringLiteral("Couldn't parse AI response: ") + text_;
    case Kind::toolLoopCapHit:
        return QStringLiteral("The AI kept calling tools without finishing (>%1 per turn). Try again.").arg(code_);
    case Kind::invalidResponse: return QStringLiteral("The AI provider returned an invalid response.");
    case Kind::transferFailed: return QStringLiteral("The connection to the AI provider failed.");
    case Kind::unreadableJson: return QStringLiteral("Chat request failed. Please try again.");
    case Kind::unusableAPIKey: return text_;
    case Kind::replyTooLarge: return text_;
    }
    return {};
}

QString ChatServiceError::publicDescription() const {
    switch (kind_) {
    case Kind::transferFailed: return QStringLiteral("transfer failed (network error %1)").arg(code_);
    case Kind::unreadableJson: return QStringLiteral("body is not readable JSON");
    default: return errorDescription();
    }
}

ReportableError ChatServiceError::reportable() const {
    const QString domain = QStringLiteral("ChatServiceError");
    switch (kind_) {
    case Kind::transferFailed:
        // The number sent is the kind's position in the enum (apiFailed is 1), so reordering Kind
        // changes what the reporter receives.
        return {domain, static_cast<qint64>(Kind::apiFailed), apiFailed(code_).errorDescription()};
    case Kind::unreadableJson:
        return {domain, static_cast<qint64>(Kind::invalidResponse), invalidResponse().errorDescription()};
    default: return {domain, static_cast<qint64>(kind_), errorDescription()};
    }
}

}  // namespace quorix
