/*
 * Builds the pages the browser shows at the end of a calendar sign-in. Each public function
 * supplies only a body, and page() joins it with the shared style sheet through loopbackPage().
 * The bodies are fixed text except in error(), and they rely on the icon and brand classes, so
 * renaming a rule means changing the bodies too.
 */
#include "account/nylas_auth_pages.h"

#include "platform/oauth_loopback/loopback_reply.h"

namespace quorix::NylasAuthPages {

namespace {

const QString& styleSheet() {
    // Built on the first call and reused for every later page.
    static const QString sheet = QStringLiteral(
        "* { margin: 0; padding: 0; box-sizing: border-box; }\n"
        "body { font-family: 'Geist', 'Inter', -apple-system, BlinkMacSystemFont, sans-serif; display: flex; "
        "justify-content: center; align-items: center; height: 100vh; background: #000; color: #fff; }\n"
        ".card { text-align: center; max-width: 400px; padding: 48px; background: #111; border: 1px solid #333; "
        "border-radius: 12px; }\n"
        ".icon { width: 56px; height: 56px; margin: 0 auto 24px; background: rgba(80, 227, 194, 0.1); "
        "border-radius: 50%; display: flex; align-items: center; justify-content: center; font-size: 28px; }\n"
        "h2 { font-size: 22px; font-weight: 600; letter-spacing: -0.01em; margin-bottom: 8px; }\n"
        "p { color: #888; font-size: 15px; line-height: 1.5; }\n"
        ".brand { margin-top: 32px; color: #444; font-size: 13px; font-weight: 500; }\n");
    return sheet;
}

QString page(const QString& body) { return loopbackPage(styleSheet(), body); }

}  // namespace

// The script tries to close the tab after 3000 ms. Browsers may refuse to close a tab that a
// script did not open, so the text also tells the user to do it.
QString connected() {
    return page(QStringLiteral("\n    <div class=\"icon\">\u2713</div>\n"
                               "    <h2>Calendar Connected</h2>\n"
                               "    <p>You can close this tab and return to Quorix.</p>\n"
                               "    <p class=\"brand\">Quorix</p>\n"
                               "    <script>setTimeout(function(){ window.close(); }, 3000);</script>\n"));
}

QString invalidState() {
    return page(QStringLiteral("<div class=\"icon\">\u2717</div><h2>Authentication Failed</h2>"
                               "<p>Invalid state parameter. Please try again from Quorix.</p><p class=\"brand\">Quorix</p>"));
}

QString error(const QString& errorText) {
    // The error text comes from outside this code, so it is escaped before it joins the markup;
    // otherwise a "<" in it would be read as the start of a tag.
    return page(QStringLiteral("<h2>Error</h2><p>") + escapeHtml(errorText) + QStringLiteral("</p>"));
}

QString brandOnly() { return page(QStringLiteral("<p class=\"brand\">Quorix</p>")); }

QString invalidRequest() { return page(QStringLiteral("Invalid request")); }

}  // namespace quorix::NylasAuthPages
