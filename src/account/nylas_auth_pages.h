#pragma once

#include <QString>

namespace quorix {

// The pages the calendar connection's loopback listener answers the browser with, each a whole
// page in the calendar frame (its own font list, heading letter-spacing and brand weight).
namespace NylasAuthPages {

// The tick, "Calendar Connected", and a script that closes the tab after 3,000 ms.
QString connected();
// The cross, "Authentication Failed" and "Invalid state parameter. Please try again from Quorix."
QString invalidState();
// "Error" and the provider's error text, escaped.
QString error(const QString& errorText);
// Only the brand line "Quorix".
QString brandOnly();
// The bare text "Invalid request".
QString invalidRequest();

}  // namespace NylasAuthPages
}  // namespace quorix
