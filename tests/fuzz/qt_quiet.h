#pragma once

#include <QtGlobal>

// The readers log what they refuse; a fuzzer feeds them millions of refusals, so the drivers of
// Qt code drop every message.
namespace quorix::fuzz {

inline void silenceQtMessages() {
    static const bool installed = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)installed;
}

}  // namespace quorix::fuzz
