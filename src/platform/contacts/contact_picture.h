#pragma once

#include <QByteArray>

#include <optional>

namespace quorix {

// A contact's picture decoded at the size it is shown: scaled down while decoding to fit `side`
// pixels (kept as it is when already smaller), as PNG; nothing when it does not decode. Qt's
// process-wide image allocation limit is left as it is: other threads decode at the same time.
// Any thread.
std::optional<QByteArray> downscaledPicture(const QByteArray& data, int side);

}  // namespace quorix
