#include "core/outside_json.h"

namespace quorix {

bool jsonNestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            // A stray closer is the parser's to refuse; it never lowers the count below zero,
            // so "]]]" cannot buy room for deeper nesting after it.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

QJsonDocument parseOutsideJsonDocument(const QByteArray& text, QJsonParseError* error) {
    if (!jsonNestingWithin(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))) {
        if (error) {
            error->offset = 0;
            error->error = QJsonParseError::DeepNesting;
        }
        return {};
    }
    return QJsonDocument::fromJson(text, error);
}

}  // namespace quorix
