// The replies of the tools' APIs (Slack, Notion, Linear): the input's first line is Slack's
// "X-OAuth-Scopes" header, the rest the body; every check and the issue search read it.
#include "fuzz/qt_quiet.h"
#include "integrations/integration_wire.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype lineEnd = input.indexOf('\n');
    IntegrationReply reply;
    reply.status = 200;
    if (lineEnd >= 0) reply.headers.append({QByteArrayLiteral("X-OAuth-Scopes"), input.left(lineEnd)});
    reply.body = lineEnd >= 0 ? input.mid(lineEnd + 1) : input;
    (void)IntegrationWire::parseGrantedScopes(reply);
    (void)IntegrationWire::readSlackVerification(reply);
    (void)IntegrationWire::readNotionVerification(reply);
    (void)IntegrationWire::readLinearVerification(reply);
    (void)IntegrationWire::readLinearIssueSearch(reply);
    return 0;
}
