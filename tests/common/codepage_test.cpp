#include "common/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// "中文" (U+4E2D U+6587) and "café".
const char kChinese[] = "\xE4\xB8\xAD\xE6\x96\x87";
const char kCafe[] = "caf\xC3\xA9";

struct WireCase {
    int lang;
    std::string utf8;
    std::string wire;
};

TEST(CodePage, ConvertsByLanguageBothWays) {
    const WireCase cases[] = {
        {0, kChinese, "\xD6\xD0\xCE\xC4"},
        {1, kChinese, "\xA4\xA4\xA4\xE5"},
        {2, kCafe, "caf\xE9"},
        {7, kCafe, "caf\xE9"},  // any other index is Western
        {0, "", ""},
        {2, std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(Utf8ToWire(c.utf8, c.lang), c.wire);
        EXPECT_EQ(WireToUtf8(c.wire, c.lang), c.utf8);
    }
}

TEST(CodePage, UnconvertibleInputIsReplacedNotDropped) {
    // Chinese in the Western code page, malformed UTF-8, a truncated double-byte character.
    EXPECT_EQ(Utf8ToWire(std::string("a") + kChinese + "b", 2), "a??b");
    EXPECT_EQ(Utf8ToWire("a\xC3(b\xE4\xB8", 0), "a?(b?");
    EXPECT_EQ(WireToUtf8("x\xD6", 0), "x\xEF\xBF\xBD");
    EXPECT_EQ(WireToUtf8("\xD6\xD0\xFF"
                         "a",
                         0),
              std::string(kChinese, 3) +
                  "\xEF\xBF\xBD"
                  "a");
}

TEST(CodePage, FixedFieldsAreCutOnCharacterBoundaries) {
    char field[6];
    memset(field, 'z', sizeof field);
    // Four bytes of Chinese and one more character do not fit with the NUL: the last
    // double-byte character must not be split.
    EXPECT_EQ(Utf8ToWireField(std::string(kChinese) + kChinese, 0, field, sizeof field), 4u);
    EXPECT_EQ(std::string(field, 6), std::string("\xD6\xD0\xCE\xC4\0\0", 6));
    EXPECT_EQ(WireFieldToUtf8(field, sizeof field, 0), kChinese);

    EXPECT_EQ(Utf8ToWireField("abcdefgh", 2, field, sizeof field), 5u);
    EXPECT_STREQ(field, "abcde");
    // A field without a NUL ends at its size.
    char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(WireFieldToUtf8(full, sizeof full, 2), "abc");
    EXPECT_EQ(Utf8ToWireField("abc", 2, field, 0), 0u);
}

TEST(CodePage, OverrideChoosesOneCodePageForEveryLanguage) {
    EXPECT_EQ(WireCodePage(0), kCodePageSimplifiedChinese);
    EXPECT_EQ(WireCodePage(1), kCodePageTraditionalChinese);
    EXPECT_EQ(WireCodePage(2), kCodePageWestern);
    EXPECT_TRUE(SetWireCodePageOverride(kCodePageUtf8));
    EXPECT_EQ(WireCodePage(0), kCodePageUtf8);
    EXPECT_EQ(Utf8ToWire(kChinese, 0), kChinese);
    char field[4];
    EXPECT_EQ(Utf8ToWireField(kChinese, 0, field, sizeof field), 3u);
    EXPECT_FALSE(SetWireCodePageOverride(123456));
    EXPECT_EQ(WireCodePage(0), kCodePageUtf8);
    EXPECT_TRUE(SetWireCodePageOverride(0));
    EXPECT_EQ(WireCodePage(0), kCodePageSimplifiedChinese);
}

}  // namespace
