// Inline Markdown over replies of 4,000 to 256,000 characters. Linear reading shows as a level
// bytes_per_second across the lengths of one kind; a reader that looks far ahead from every
// position falls by 4x for every 2x in length.
//   prose:        an ordinary reply with emphasis, code and links
//   openLinks:    "[a](" over and over (no address ever closes)
//   openBrackets: "[" over and over
//   emphasis:     "_a " then "a* " (closers that find no opener of their kind)
#include "chat/chat_markdown.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace quorix {
namespace {

QString repeated(const QString& piece, qsizetype length) {
    QString text;
    while (text.size() < length) text += piece;
    return text;
}

QString prose(qsizetype length) {
    return repeated(QStringLiteral("The **launch** moves to _Friday_; see [the notes](https://example.com/n) and run "
                                   "`make check` first. "),
                    length);
}
QString openLinks(qsizetype length) { return repeated(QStringLiteral("[a]("), length); }
QString openBrackets(qsizetype length) { return repeated(QStringLiteral("["), length); }
QString emphasis(qsizetype length) {
    return repeated(QStringLiteral("_a "), length / 2) + repeated(QStringLiteral("a* "), length / 2);
}

template <QString (*make)(qsizetype)>
void readInline(benchmark::State& state) {
    const QString text = make(state.range(0));
    for (auto _ : state) {
        auto runs = parseInlineMarkdown(text);
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * static_cast<int64_t>(sizeof(QChar)));
}

BENCHMARK(readInline<prose>)->Name("prose")->RangeMultiplier(4)->Range(4000, 256000)->Unit(benchmark::kMillisecond);
BENCHMARK(readInline<openLinks>)->Name("openLinks")->RangeMultiplier(4)->Range(4000, 256000)->Unit(benchmark::kMillisecond);
BENCHMARK(readInline<openBrackets>)->Name("openBrackets")->RangeMultiplier(4)->Range(4000, 256000)->Unit(benchmark::kMillisecond);
BENCHMARK(readInline<emphasis>)->Name("emphasis")->RangeMultiplier(4)->Range(4000, 256000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix

BENCHMARK_MAIN();
