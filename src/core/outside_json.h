#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace quorix {

// The deepest nesting of arrays and objects a JSON text from outside may have. Replies from the
// peers and the files this application writes are a handful of levels deep; tool input chosen by
// a model adds a few more. Copying, serialising and comparing a JSON value recurse once per level,
// so a text nested thousands deep would overflow the stack: it is refused before it is parsed.
inline constexpr int kMaxOutsideJsonNesting = 64;

// Whether the arrays and objects of `text` nest no deeper than `maxDepth`, judged in one pass over
// the bytes (brackets inside strings, escaped quotes included, do not count). It says nothing else
// about the text: a malformed text within the depth passes and is left to the parser to refuse.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxOutsideJsonNesting);

// The one way to read JSON that comes from outside (a peer's reply, a file on disk, a stored
// column): the parsed value, or a discarded value (`is_discarded()`) when the text is not JSON
// or nests deeper than kMaxOutsideJsonNesting. Never throws. `filter`, when given, is the
// parser's callback: a value it answers false for is left out as soon as it has been read.
template <class JsonType = nlohmann::json>
JsonType parseOutsideJson(std::string_view text, typename JsonType::parser_callback_t filter = nullptr) {
    if (!jsonNestingWithin(text)) return JsonType(JsonType::value_t::discarded);
    return JsonType::parse(text.begin(), text.end(), std::move(filter), /*allow_exceptions=*/false);
}

template <class JsonType = nlohmann::json>
JsonType parseOutsideJson(const QByteArray& text, typename JsonType::parser_callback_t filter = nullptr) {
    return parseOutsideJson<JsonType>(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                      std::move(filter));
}

template <class JsonType = nlohmann::json>
JsonType parseOutsideJson(const std::string& text) {
    return parseOutsideJson<JsonType>(std::string_view(text));
}

// The same reader for code that works with Qt's JSON types: a null document and `error` set
// (QJsonParseError::DeepNesting for a text nested too deep) when the text is refused.
QJsonDocument parseOutsideJsonDocument(const QByteArray& text, QJsonParseError* error = nullptr);

}  // namespace quorix
