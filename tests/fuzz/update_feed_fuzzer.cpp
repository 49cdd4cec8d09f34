// The update feed as the server sends it.
#include "fuzz/qt_quiet.h"
#include "platform/updates/update_feed.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Parses each input as one whole feed and drops the result, so a refused feed still returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorix::fuzz::silenceQtMessages();
    // Borrows the fuzzer's buffer without copying, so it must not outlive this call.
    const QByteArray feed = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)quorix::parseUpdateFeed(feed);
    return 0;
}
