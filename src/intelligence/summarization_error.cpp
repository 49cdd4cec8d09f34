/*
 * Builds errors through named factories and turns each into three views: the message for users,
 * the reduced error for the reporter and a line for the public log. They work from the kind, one
 * text and one number, whose meaning depends on the kind: an HTTP status for apiError, the
 * transfer's code for transferFailed, 0 where there is none.
 */
#include "intelligence/summarization_error.h"

namespace quorix {

SummarizationError SummarizationError::apiError(const QString& text, int statusCode) {
    return {Kind::apiError, text, statusCode};
}
SummarizationError SummarizationError::apiFailed(int statusCode) { return {Kind::apiFailed, {}, statusCode}; }
SummarizationError SummarizationError::parseError(const QString& detail) { return {Kind::parseError, detail, 0}; }
SummarizationError SummarizationError::noAPIKey() { return {Kind::noAPIKey, {}, 0}; }
SummarizationError SummarizationError::invalidResponse() { return {Kind::invalidResponse, {}, 0}; }
SummarizationError SummarizationError::networkFailed() { return {Kind::networkFailed, {}, 0}; }
SummarizationError SummarizationError::transferFailed(int code, const QString& text) {
    return {Kind::transferFailed, text, code};
}
SummarizationError SummarizationError::invalidJson(const QString& text) { return {Kind::invalidJson, text, 0}; }
SummarizationError SummarizationError::unsupportedProvider(const QString& providerId) {
    return {Kind::unsupportedProvider, providerId, 0};
}
SummarizationError SummarizationError::unusableAPIKey(const QString& text) { return {Kind::unusableAPIKey, text, 0}; }
SummarizationError SummarizationError::replyTooLarge(const QString& text) { return {Kind::replyTooLarge, text, 0}; }

// Without a default branch the compiler can warn when a new kind lacks a message. An apiFailed
// with 429 reads "LLM API request failed (HTTP 429)".
QString SummarizationError::localizedDescription() const {
    switch (kind_) {
    case Kind::apiError: return text_;
    case Kind::apiFailed: return QStringLiteral("LLM API request failed (HTTP %1)").arg(code_);
    case Kind::parseError: return QStringLiteral("Failed to parse summary: ") + text_;
    case Kind::noAPIKey: return QStringLiteral("No API key configured. Add your API key in Settings.");
    case Kind::invalidResponse: return QStringLiteral("Invalid response from LLM API");
    case Kind::networkFailed: return QStringLiteral("LLM API network request failed");
    case Kind::transferFailed: return text_;
    case Kind::invalidJson: return text_;
    case Kind::unsupportedProvider:
        return QStringLiteral("Unknown AI provider \"%1\". Choose Claude, OpenAI, Gemini or Grok in "
                              "Settings → AI & Transcription.")
            .arg(text_);
    case Kind::unusableAPIKey: return text_;
    case Kind::replyTooLarge: return text_;
    }
    return {};
}

// An apiError with status 500 comes out as apiFailed with 500 and no text. A new kind that holds
// provider text needs its own case here, since the default returns the error unchanged.
SummarizationError SummarizationError::reportable() const {
    switch (kind_) {
    case Kind::apiError: return apiFailed(code_);
    case Kind::transferFailed: return apiFailed(code_);
    case Kind::invalidJson: return networkFailed();
    default: return *this;
    }
}

// The default shows the user message whole, so a kind whose text comes from a reply or the
// transfer has to be listed above it.
QString SummarizationError::publicDescription() const {
    switch (kind_) {
    case Kind::apiError: return QStringLiteral("HTTP status %1").arg(code_);
    case Kind::transferFailed: return QStringLiteral("transfer failed (network error %1)").arg(code_);
    case Kind::invalidJson: return QStringLiteral("reply is not JSON");
    default: return localizedDescription();
    }
}

}  // namespace quorix
