#include "core/strict_utf8.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorix {
namespace {

TEST(StrictUtf8, AcceptsOnlyWholeValidText) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"empty", QByteArray(), QString()},
        {"ASCII", QByteArray("sk-ant-123"), QStringLiteral("sk-ant-123")},
        {"multi-byte characters", QByteArray("Zo\xc3\xab \xe2\x80\x94 \xf0\x9f\x8e\xa4"),
         QString::fromUtf8("Zo\xc3\xab \xe2\x80\x94 \xf0\x9f\x8e\xa4")},
        {"a byte that starts no character", QByteArray("key\xff"), std::nullopt},
        {"a sequence cut off at the end", QByteArray("key\xe2\x80"), std::nullopt},
        {"an over-long encoding", QByteArray("\xc0\xaf"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(strictUtf8(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace quorix
