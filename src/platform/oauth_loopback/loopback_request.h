#pragma once

#include "platform/oauth_loopback/oauth_callback.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace quorix {

// The largest first chunk a loopback listener reads from a connection; the request is judged on it.
inline constexpr qint64 kLoopbackReadLimit = 8192;

// What a loopback listener makes of the first chunk of a connection.
struct LoopbackRequest {
    enum class Kind {
        drop,     // no bytes, or not valid UTF-8: close without a reply
        invalid,  // no request target, or one that is not an address reference: "Invalid request"
        query,    // the target's query items (none when it has no query)
    };

    Kind kind = Kind::drop;
    QList<CallbackQueryItem> items;
};

// Reads a request: the first line (up to CR LF) split at single spaces; the second part is the
// target. Neither the method nor the path is examined.
LoopbackRequest readLoopbackRequest(const std::optional<QByteArray>& data);

// The items of a query text ("a=1&b&c=%20"): split at "&", each at its first "=", percent-decoded;
// a plus sign stays a plus sign. An empty query has no items.
QList<CallbackQueryItem> callbackQueryItems(const QString& query);

}  // namespace quorix
