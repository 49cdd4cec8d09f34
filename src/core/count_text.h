#pragma once

#include <QString>

namespace quorix {

// A count with its noun as the pages show it: "1 meeting", "0 meetings", "2 people". The plural is
// given whole, since English plurals are not all made with an "s".
QString countText(qint64 count, const QString& singular, const QString& plural);

}  // namespace quorix
