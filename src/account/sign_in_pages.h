#pragma once

#include <QString>

namespace quorix {

// The pages the sign-in's loopback listener answers the browser with, each a whole page.
namespace SignInPages {

// The check mark, "Signed In", and a script that closes the tab after 2,000 ms.
QString signedIn();
// The cross, "Sign-In Failed" and the redirect's error text, escaped.
QString failure(const QString& errorText);
// Only the brand line "Quorix".
QString brandOnly();
// Only the heading "Invalid request".
QString invalidRequest();

}  // namespace SignInPages
}  // namespace quorix
