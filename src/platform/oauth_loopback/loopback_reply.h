#pragma once

#include <QByteArray>
#include <QString>

namespace quorix {

// Replaces, in this order, "&", "<", ">" and the double quote by their HTML entities, so the
// ampersands of the entities are not escaped again. Apostrophes stay.
QString escapeHtml(const QString& text);

// A loopback page: the doctype, a head with charset "utf-8", the title "Quorix" and the style
// sheet, and a body holding one div of class "card" with the page body; ends "</div></body></html>".
QString loopbackPage(const QString& styleSheet, const QString& body);

// The whole reply to a loopback redirect: "HTTP/1.1 200 OK", "Content-Type: text/html",
// "Content-Length: " with the page's UTF-8 byte count, "Connection: close", an empty line, the page.
QByteArray loopbackReply(const QString& page);

}  // namespace quorix
