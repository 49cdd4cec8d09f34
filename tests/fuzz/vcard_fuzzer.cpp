// A vCard file from the contacts folder.
#include "fuzz/qt_quiet.h"
#include "platform/contacts/vcard_parser.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Parses the input from memory under a fixed path, writing no scratch file, and drops the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quorix::fuzz::silenceQtMessages();
    // No copy and no added terminating null: size alone marks where the text ends.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)quorix::parseVCards(text, QStringLiteral("/contacts/fuzz.vcf"));
    return 0;
}
