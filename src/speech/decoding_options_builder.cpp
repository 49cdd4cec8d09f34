/*
 * Builds the vocabulary prompt for one chunk and gives up early wherever no usable prompt can
 * result.
 */
#include "speech/decoding_options_builder.h"

namespace quorix {

std::optional<SpeechDecodingOptions> makeDecodingOptions(const SpeechEngine& engine,
                                                         const QStringList& vocabulary) {
    if (vocabulary.isEmpty()) return std::nullopt;
    const SpeechTokenizer* tokenizer = engine.tokenizer();
    if (tokenizer == nullptr) return std::nullopt;

    // The terms "Qt" and "CMake" become " Qt, CMake".
    const QString prompt = QStringLiteral(" ") + vocabulary.join(QStringLiteral(", "));
    std::vector<int> tokens;
    for (const int token : tokenizer->encode(prompt)) {
        // Only identifiers below specialTokenBegin() are ordinary text, so markers the tokenizer
        // adds by itself stay out of the prompt.
        if (token < tokenizer->specialTokenBegin()) tokens.push_back(token);
    }
    if (tokens.empty()) return std::nullopt;

    SpeechDecodingOptions options;
    options.promptTokens = std::move(tokens);
    return options;
}

}  // namespace quorix
