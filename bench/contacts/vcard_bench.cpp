// Reading vCard texts of 64 KB to 4 MB. Linear reading shows as a level bytes_per_second across
// the sizes of one kind; quadratic reading falls by 4x for every 2x in size.
//   plain:      many ordinary cards
//   softBreaks: one card whose quoted-printable note is all soft line breaks ("=\r\n")
//   folded:     one card whose base64 picture is folded in 75-character lines
#include "platform/contacts/vcard_parser.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

namespace quorix {
namespace {

QByteArray plainCards(qsizetype bytes) {
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + QByteArray::number(i) +
                "\r\nFN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\nEMAIL:ada@engines.example\r\nTEL:+44 20 7946 0001\r\n"
                "END:VCARD\r\n";
    }
    return text;
}

QByteArray softBreaks(qsizetype bytes) {
    QByteArray text = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ada\r\nNOTE;ENCODING=QUOTED-PRINTABLE:";
    while (text.size() < bytes) text += "a=\r\n";
    return text + "b\r\nEND:VCARD\r\n";
}

QByteArray foldedPicture(qsizetype bytes) {
    QByteArray text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    while (text.size() < bytes) text += QByteArray(75, 'A') + "\r\n ";
    return text + "AAAA\r\nEND:VCARD\r\n";
}

template <QByteArray (*make)(qsizetype)>
void readVCards(benchmark::State& state) {
    const QByteArray text = make(state.range(0));
    VCardLimits limits;
    limits.maxCardBytes = limits.maxLineBytes = 64 * 1024 * 1024;  // measure the reading, not the limits
    limits.maxPictureBytes = 64 * 1024 * 1024;
    for (auto _ : state) {
        auto contacts = parseVCards(text, QStringLiteral("/contacts/bench.vcf"), limits);
        benchmark::DoNotOptimize(contacts);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(readVCards<plainCards>)->Name("plain")->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(readVCards<softBreaks>)->Name("softBreaks")->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(readVCards<foldedPicture>)->Name("folded")->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix

BENCHMARK_MAIN();
