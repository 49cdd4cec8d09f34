#pragma once

#include <QNetworkReply>
#include <QString>

namespace quorix {

// Why a call of the auth client failed. A reply that carries an HTTP status is an answer
// (`httpStatus`), even a failing one; `transport` is a request that got no complete answer.
struct AuthClientError {
    enum class Kind {
        transport,         // no complete answer; `networkError` says why
        httpStatus,        // the service answered with a status outside 2xx
        invalidResponse,   // a 2xx answer the client cannot read
        replyTooLarge,     // an answer that outgrew the reply size limit and was aborted
        sessionMissing,    // no session is stored
        verifierMissing,   // a code exchange without a sign-in in progress
    };

    Kind kind = Kind::transport;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    int status = 0;

    friend bool operator==(const AuthClientError&, const AuthClientError&) = default;

    static AuthClientError transport(QNetworkReply::NetworkError error) { return {Kind::transport, error, 0}; }
    static AuthClientError httpStatus(int status) { return {Kind::httpStatus, QNetworkReply::NoError, status}; }
    static AuthClientError of(Kind kind) { return {kind, QNetworkReply::NoError, 0}; }

    // Whether trying again later may succeed: every transport failure but a cancelled request,
    // and an answer of 5xx or 429 (the service is down or busy, the session may still be good).
    bool isTransient() const;
    // A fixed English text for users and logs; never an address, never a reply body.
    QString description() const;
};

}  // namespace quorix
