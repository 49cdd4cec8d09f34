/*
 * Turns the first bytes of a connection into query items. The bytes must be UTF-8, the first line
 * gives the target, and the target's query is cut into the items that parseOAuthCallback reads.
 * Input that fails a step comes back as drop or invalid, without items.
 */
#include "platform/oauth_loopback/loopback_request.h"

#include "core/strict_utf8.h"

#include <QUrl>

namespace quorix {

namespace {

QString percentDecoded(QStringView part) {
    return QUrl::fromPercentEncoding(part.toUtf8());
}

}  // namespace

QList<CallbackQueryItem> callbackQueryItems(const QString& query) {
    QList<CallbackQueryItem> items;
    if (query.isEmpty()) return items;
    for (const QStringView part : QStringView(query).split(u'&')) {
        const qsizetype equals = part.indexOf(u'=');
        // "b" gets no value while "b=" gets an empty one; parseOAuthCallback treats the two
        // differently for the error description.
        if (equals < 0) {
            items.append({percentDecoded(part), std::nullopt});
        } else {
            items.append({percentDecoded(part.left(equals)), percentDecoded(part.mid(equals + 1))});
        }
    }
    return items;
}

LoopbackRequest readLoopbackRequest(const std::optional<QByteArray>& data) {
    if (!data || data->isEmpty()) return {};
    const std::optional<QString> text = strictUtf8(*data);
    if (!text) return {};

    const QString firstLine = text->section(QStringLiteral("\r\n"), 0, 0);
    const QStringList parts = firstLine.split(u' ');
    if (parts.size() < 2) return {LoopbackRequest::Kind::invalid, {}};
    const QString& target = parts.at(1);
    const QUrl reference(target, QUrl::StrictMode);
    // Two spaces in a row after the method make the second part empty, which ends here.
    if (target.isEmpty() || !reference.isValid()) return {LoopbackRequest::Kind::invalid, {}};
    // The query stays encoded until it has been split: "a=1%262" gives one item with the value
    // "1&2", where decoding first would give two items.
    return {LoopbackRequest::Kind::query, callbackQueryItems(reference.query(QUrl::FullyEncoded))};
}

}  // namespace quorix
