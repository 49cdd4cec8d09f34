/*
 * Checks that JSON nested deeper than kMaxOutsideJsonNesting is refused while shallower valid text
 * is still read. Each case goes through three entry points, for nlohmann json, its ordered variant
 * and QJsonDocument, and they must agree. A refusal comes back as a discarded value or a null
 * document.
 */
#include "core/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quorix {
namespace {

// Wraps the number 1 in the given pair, so nested(2) gives [[1]]. An opener can carry a key, as
// {"k": does for objects.
std::string nested(int depth, const std::string& open = "[", const std::string& close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(OutsideJson, RefusesNestingBeyondTheLimitAndReadsTheRest) {
    const int limit = kMaxOutsideJsonNesting;
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
    };
    // Brackets within a string must not count as nesting, so the scan has to follow quotes and
    // escapes. After the escaped backslash the string is closed, and the outer array plus
    // nested(limit) makes limit + 1. Leading closers must not push the count below zero, or later
    // openers would gain room.
    const Case cases[] = {
        {"a flat object", R"({"a":1,"b":"x"})", true},
        {"arrays at the limit", nested(limit), true},
        {"arrays one past the limit", nested(limit + 1), false},
        {"objects one past the limit", nested(limit + 1, R"({"k":)", "}"), false},
        {"a tool input nested sixty thousand deep", R"({"input":)" + nested(60000, R"({"a":)", "}") + "}", false},
        {"only the opening brackets of a deep text", std::string(100000, '['), false},
        {"brackets inside a string", R"({"text":")" + std::string(1000, '[') + R"("})", true},
        {"an escaped quote does not end the string",
         R"({"text":"say \")" + std::string(1000, '{') + R"(\" twice"})", true},
        {"an escaped backslash does end it", R"(["\\", )" + nested(limit) + "]", false},
        {"closers first buy no room", std::string(200, ']') + nested(limit + 1), false},
        {"not JSON", "{\"a\":", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const nlohmann::json value = parseOutsideJson(c.text);
        EXPECT_EQ(!value.is_discarded(), c.parsed) << c.name;
        const nlohmann::ordered_json ordered = parseOutsideJson<nlohmann::ordered_json>(QByteArray::fromStdString(c.text));
        EXPECT_EQ(!ordered.is_discarded(), c.parsed) << c.name;
        const QJsonDocument document = parseOutsideJsonDocument(QByteArray::fromStdString(c.text));
        EXPECT_EQ(!document.isNull(), c.parsed) << c.name;
    }
}

TEST(OutsideJson, NamesDeepNestingAsTheReasonForQtDocuments) {
    QJsonParseError error;
    EXPECT_TRUE(parseOutsideJsonDocument(QByteArray::fromStdString(nested(5000)), &error).isNull());
    EXPECT_EQ(error.error, QJsonParseError::DeepNesting);
    // The same error object is used again, so a successful parse must reset it to NoError.
    EXPECT_FALSE(parseOutsideJsonDocument(R"({"ok":[1,2]})", &error).isNull());
    EXPECT_EQ(error.error, QJsonParseError::NoError);
}

}  // namespace
}  // namespace quorix
