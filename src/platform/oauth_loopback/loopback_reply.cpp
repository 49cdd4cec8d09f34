/*
 * Turns text into the answer a browser gets after a loopback redirect: a page is assembled from a
 * style sheet and body markup, then wrapped in an HTTP reply. loopbackPage inserts both as they
 * are, so plain text has to go through escapeHtml before it becomes part of the body.
 */
#include "platform/oauth_loopback/loopback_reply.h"

namespace quorix {

QString escapeHtml(const QString& text) {
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    escaped.replace(u'"', QStringLiteral("&quot;"));
    return escaped;
}

QString loopbackPage(const QString& styleSheet, const QString& body) {
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quorix</title><style>\n") +
           styleSheet + QStringLiteral("</style></head><body><div class=\"card\">") + body +
           QStringLiteral("</div></body></html>");
}

QByteArray loopbackReply(const QString& page) {
    // Encoded before the header is built, because Content-Length counts bytes: "é" is one
    // character but two bytes.
    const QByteArray body = page.toUtf8();
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace quorix
