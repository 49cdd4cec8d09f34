// The first chunk a browser (or anything else on this computer) sends to a sign-in or calendar
// callback listener, read as a request and its redirect query.
#include "fuzz/qt_quiet.h"
#include "platform/oauth_loopback/loopback_request.h"
#include "platform/oauth_loopback/oauth_callback.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QByteArray chunk(reinterpret_cast<const char*>(data),
                           static_cast<qsizetype>(std::min<size_t>(size, kLoopbackReadLimit)));
    const LoopbackRequest request = readLoopbackRequest(chunk);
    if (request.kind == LoopbackRequest::Kind::query) {
        (void)parseOAuthCallback(request.items, QStringLiteral("expected-state"));
    }
    return 0;
}
