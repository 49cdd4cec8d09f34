#pragma once

#include <QString>

#include <expected>

namespace quorix {

// The error of summaries and digests. The first six kinds are the ones users see in the
// summary and digest messages; the last three carry failures that come from below the provider
// layer (the transfer, the JSON reader) or a provider id that is not one of the four; the next
// one refuses a stored key before the request is sent, the last one a reply too large to read.
class SummarizationError {
public:
    enum class Kind {
        apiError,             // carries the user-facing text and the HTTP status
        apiFailed,            // carries a status or transfer error code
        parseError,           // carries the detail text
        noAPIKey,
        invalidResponse,
        networkFailed,
        transferFailed,       // the transfer itself failed (no connection, time-out); code + text
        invalidJson,          // a body or tool argument text that is not JSON; carries the reader's text
        unsupportedProvider,  // carries the provider id that was refused
        unusableAPIKey,       // the stored key cannot go into a header; carries our own text
        replyTooLarge,        // the reply outgrew the size limit and was aborted; carries the limit's text
    };

    static SummarizationError apiError(const QString& text, int statusCode = 0);
    static SummarizationError apiFailed(int statusCode);
    static SummarizationError parseError(const QString& detail);
    static SummarizationError noAPIKey();
    static SummarizationError invalidResponse();
    static SummarizationError networkFailed();
    static SummarizationError transferFailed(int code, const QString& text);
    static SummarizationError invalidJson(const QString& text);
    static SummarizationError unsupportedProvider(const QString& providerId);
    static SummarizationError unusableAPIKey(const QString& text);
    static SummarizationError replyTooLarge(const QString& text);

    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }
    int code() const { return code_; }

    // The fixed English message users read.
    QString localizedDescription() const;

    // The error as it goes to the error reporter and the public log, free of anything the
    // provider sent: a status error becomes apiFailed with its status (its text may quote the
    // reply body), a transfer failure becomes apiFailed with the transfer's error code, a JSON
    // failure becomes networkFailed; the other kinds stay themselves.
    SummarizationError reportable() const;

    // A line for the public log that holds nothing the provider sent: the status, the transfer
    // error code or our own fixed text.
    QString publicDescription() const;

    bool operator==(const SummarizationError&) const = default;

private:
    SummarizationError(Kind kind, QString text, int code) : kind_(kind), text_(std::move(text)), code_(code) {}

    Kind kind_;
    QString text_;
    int code_ = 0;
};

// The result of an asynchronous provider exchange. Coroutine tasks carry std::expected wrapped
// in this type: a task of a bare std::expected does not compile with the coroutine library.
template <typename T>
struct ProviderOutcome {
    std::expected<T, SummarizationError> value;
};

}  // namespace quorix
