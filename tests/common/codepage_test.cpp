/*
 * Checks conversion between UTF-8 and the code page used on the wire, and how a program picks that
 * code page at start. The wire code page is shared state: the calls that take no code page
 * argument read it, so the tests set it through a scoped object before using them. Conversion is
 * tested first with an explicit code page, then through that state, then into fixed-size fields.
 * The later tests feed settings and locale variables in and compare the chosen code page, down to
 * the splitting of locale names.
 */
#include "common/codepage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/syslang.h"
#include "tests/support/localevars.h"
#include "tests/support/wirecodepage.h"

namespace {

// "中文" (U+4E2D U+6587) and "café".
const char kChinese[] = "\xE4\xB8\xAD\xE6\x96\x87";
const char kCafe[] = "caf\xC3\xA9";

// Runs each row through the explicit converters and again through the wire functions, so both
// routes must agree byte for byte. The "a\0b" row is built with its length because a plain literal
// would end at the NUL; it shows that the converters go by the string's size.
TEST(CodePage, ConvertsByTheWireCodePageBothWays) {
    struct Case {
        int code_page;
        std::string utf8;
        std::string wire;
    } cases[] = {
        {kCodePageSimplifiedChinese, kChinese, "\xD6\xD0\xCE\xC4"},
        {kCodePageTraditionalChinese, kChinese, "\xA4\xA4\xA4\xE5"},
        {kCodePageWestern, kCafe, "caf\xE9"},
        {kCodePageUtf8, kChinese, kChinese},
        {kCodePageSimplifiedChinese, "", ""},
        {kCodePageWestern, std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        EXPECT_EQ(Utf8ToCodePage(c.utf8, c.code_page), c.wire);
        EXPECT_EQ(CodePageToUtf8(c.wire, c.code_page), c.utf8);
        // Utf8ToWire and WireToUtf8 take no code page, so it has to be in place before the checks
        // below.
        ScopedWireCodePage wire(c.code_page);
        EXPECT_EQ(WireCodePage(), c.code_page);
        EXPECT_EQ(Utf8ToWire(c.utf8), c.wire);
        EXPECT_EQ(WireToUtf8(c.wire), c.utf8);
    }
}

TEST(CodePage, UnconvertibleInputIsReplacedNotDropped) {
    // Chinese in the Western code page, malformed UTF-8, a truncated double-byte character.
    EXPECT_EQ(Utf8ToCodePage(std::string("a") + kChinese + "b", kCodePageWestern), "a??b");
    // C3 announces a two-byte character but "(" does not continue it: only C3 becomes "?" and "("
    // survives. The cut-off E4 B8 at the end gives one "?" for both bytes, not two.
    EXPECT_EQ(Utf8ToCodePage("a\xC3(b\xE4\xB8", kCodePageSimplifiedChinese), "a?(b?");
    // D6 begins a double-byte character that never ends; it turns into U+FFFD, written EF BF BD in
    // UTF-8.
    EXPECT_EQ(CodePageToUtf8("x\xD6", kCodePageSimplifiedChinese), "x\xEF\xBF\xBD");
    // D6 D0 is read as one character, FF is replaced, and the "a" after it is kept. The literal is
    // split because "\xFFa" would be parsed as a single hex escape.
    EXPECT_EQ(CodePageToUtf8("\xD6\xD0\xFF"
                             "a",
                             kCodePageSimplifiedChinese),
              std::string(kChinese, 3) +
                  "\xEF\xBF\xBD"
                  "a");
}

TEST(CodePage, FixedFieldsAreCutOnCharacterBoundaries) {
    char field[6];
    {
        ScopedWireCodePage gb(kCodePageSimplifiedChinese);
        // The filler shows what the call writes behind the text: bytes 4 and 5 must both turn to
        // zero, so the whole rest of the field is cleared and not just one terminator set.
        memset(field, 'z', sizeof field);
        // Four bytes of Chinese and one more character do not fit with the NUL: the last
        // double-byte character must not be split.
        EXPECT_EQ(Utf8ToWireField(std::string(kChinese) + kChinese, field, sizeof field), 4u);
        EXPECT_EQ(std::string(field, 6), std::string("\xD6\xD0\xCE\xC4\0\0", 6));
        EXPECT_EQ(WireFieldToUtf8(field, sizeof field), kChinese);
    }
    {
        // Any code page the converter knows: half-width katakana are single bytes in 932,
        // although their bytes lie where double-byte characters begin in 936.
        ScopedWireCodePage sjis(932);
        // Six characters of one wire byte each meet room for five and the NUL. A cut that took B1
        // to B5 for double-byte lead bytes would pair them up and stop at 4.
        EXPECT_EQ(Utf8ToWireField("\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3\xEF\xBD\xB4\xEF\xBD\xB5"
                                  "\xEF\xBD\xB6",
                                  field, sizeof field),
                  5u);
        EXPECT_EQ(std::string(field, 6), "\xB1\xB2\xB3\xB4\xB5" + std::string(1, '\0'));
        ScopedWireCodePage utf8(kCodePageUtf8);
        // The input is 1 + 3 + 3 = 7 bytes and the room is 5, so the cut falls back to 1 + 3 = 4,
        // the end of the first Chinese character.
        EXPECT_EQ(Utf8ToWireField(std::string("a") + kChinese, field, sizeof field), 4u);
        EXPECT_EQ(std::string(field, 5), std::string("a\xE4\xB8\xAD\0", 5));
    }
    ScopedWireCodePage western(kCodePageWestern);
    EXPECT_EQ(Utf8ToWireField("abcdefgh", field, sizeof field), 5u);
    EXPECT_STREQ(field, "abcde");
    // Text for a field ends at its first NUL even if the string goes on: "cd" is not copied. The
    // "cde" left from the call before is overwritten with zeros.
    EXPECT_EQ(Utf8ToWireField(std::string("ab\0cd", 5), field, sizeof field), 2u);
    EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6));
    // A field without a NUL ends at its size.
    char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(WireFieldToUtf8(full, sizeof full), "abc");
    // With size 0 there is no room even for the NUL, and the reported length is 0.
    EXPECT_EQ(Utf8ToWireField("abc", field, 0), 0u);
}

// A refused number must leave the current choice alone, so 950 is still in force after three
// failures. 1251 has no constant in this test, yet it is accepted because the converter knows it.
TEST(CodePage, OnlyACodePageTheConverterKnowsBecomesTheWireCodePage) {
    ScopedWireCodePage big5(kCodePageTraditionalChinese);
    EXPECT_FALSE(SetWireCodePage(12345));
    EXPECT_FALSE(SetWireCodePage(0));
    EXPECT_FALSE(SetWireCodePage(-936));
    EXPECT_EQ(WireCodePage(), kCodePageTraditionalChinese);
    EXPECT_TRUE(SetWireCodePage(1251));
    EXPECT_EQ(Utf8ToWire("\xD0\x96"), "\xC6");  // Cyrillic Zhe
}

// The machine's code page from the setting and the environment. Unset variables are null.
TEST(CodePage, MachineCodePageFromTheSettingElseTheSystemLocale) {
    constexpr const char* kUnset = nullptr;
    const char* const kNotANumber = "not a code page number";
    const char* const kUnknown = "a code page the converter does not know";
    struct Row {
        const char* setting;
        const char *lc_all, *lc_ctype, *lang;
        int want;
        const char* refused;  // null: nothing to say
    } rows[] = {
        // No setting: the first of LC_ALL, LC_CTYPE, LANG that is set and not empty.
        {"", kUnset, kUnset, kUnset, 1252, nullptr},
        {"", kUnset, kUnset, "zh_CN.UTF-8", 936, nullptr},
        {"", "", "", "zh_CN.GB18030", 936, nullptr},
        {"", kUnset, "zh_TW.Big5", "zh_CN.UTF-8", 950, nullptr},
        {"", "en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8", 1252, nullptr},
        {"", "zh_SG.UTF-8", kUnset, kUnset, 936, nullptr},
        {"", kUnset, "zh_HK.UTF-8", kUnset, 950, nullptr},
        {"", kUnset, kUnset, "zh_MO", 950, nullptr},
        {"", "zh_TW@radical", kUnset, kUnset, 950, nullptr},
        {"", "C", kUnset, "zh_CN.UTF-8", 1252, nullptr},
        {"", "C.UTF-8", kUnset, kUnset, 1252, nullptr},
        {"", kUnset, kUnset, "POSIX", 1252, nullptr},
        {"", kUnset, kUnset, "zh", 1252, nullptr},
        {"", kUnset, kUnset, "ja_JP.UTF-8", 1252, nullptr},
        {"", "", kUnset, "", 1252, nullptr},
        // A usable setting wins over every locale.
        {"936", "en_US.UTF-8", kUnset, kUnset, 936, nullptr},
        {"950", kUnset, kUnset, "zh_CN.UTF-8", 950, nullptr},
        {"1252", "zh_CN.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", 1252, nullptr},
        {"932", kUnset, kUnset, kUnset, 932, nullptr},
        {"65001", "zh_TW.UTF-8", kUnset, kUnset, 65001, nullptr},
        // Anything else is ignored, with a word on why, and the locale decides.
        {"gbk", kUnset, kUnset, "zh_TW.UTF-8", 950, kNotANumber},
        {"936x", kUnset, kUnset, "en_US", 1252, kNotANumber},
        {"-936", "zh_CN", kUnset, kUnset, 936, kNotANumber},
        {"0", kUnset, kUnset, kUnset, 1252, kNotANumber},
        {"0936", kUnset, kUnset, kUnset, 936, nullptr},
        {"100000", kUnset, "zh_HK", kUnset, 950, kNotANumber},
        {"12345", kUnset, kUnset, "zh_CN.UTF-8", 936, kUnknown},
        {"1200", "zh_SG", kUnset, kUnset, 936, kUnknown},
    };
    // A refused setting falls through to the locale, and the text tells the two reasons apart: 0
    // and 100000 count as no code page number, 12345 as a number the converter lacks. "0936" is
    // accepted as decimal 936.
    for (const Row& row : rows) {
        const std::map<std::string, const char*> env = {
            {"LC_ALL", row.lc_all},
            {"LC_CTYPE", row.lc_ctype},
            {"LANG", row.lang},
            {"LC_MESSAGES", "zh_TW.UTF-8"},  // decides the language of messages, not this
        };
        // The lookup is passed in, so the real environment cannot affect a row. An empty variable
        // is skipped like an unset one, while "C" counts as set and ends the search: LC_ALL=C with
        // LANG=zh_CN.UTF-8 gives 1252, not 936.
        const std::string locale = DefaultLocaleNameFrom([&env](const char* name) {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second;
        });
        SCOPED_TRACE(std::string(row.setting) + " | " + locale);
        std::string refused;
        EXPECT_EQ(MachineCodePage(row.setting, locale, &refused), row.want);
        // An accepted or empty setting must leave the text empty, so a caller can tell from it
        // whether there is something to report.
        EXPECT_EQ(refused, row.refused ? row.refused : "");
    }
}

// What a program calls at start: its own settings file, else the process's environment.
TEST(CodePage, StartReadsTheSettingsFileAndTheEnvironment) {
    // Clears the three variables first, since a locale on the test machine would otherwise decide
    // the results below.
    ScopedLocaleVariables locale({{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", nullptr}});
    ScopedWireCodePage before(kCodePageWestern);
    char dir_template[] = "/tmp/kato-codepage-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string settings = dir + "/user.txt";
    setenv("LANG", "zh_HK.UTF-8", 1);

    EXPECT_EQ(StartWireCodePage(settings), kCodePageTraditionalChinese);  // no file
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Each such line also replaces the previous contents.
    std::ofstream(settings) << "[media]\ncodepage=1252\n[set]\ncc_inback=1\n";
    EXPECT_EQ(StartWireCodePage(settings), kCodePageTraditionalChinese);  // not in [set]
    // Section and key match in either case, and the blanks and quotes around the value are
    // dropped.
    std::ofstream(settings) << "[SET]\nCodePage = \"936\"\n";
    EXPECT_EQ(StartWireCodePage(settings), kCodePageSimplifiedChinese);
    EXPECT_EQ(WireCodePage(), kCodePageSimplifiedChinese);
    std::ofstream(settings) << "[set]\ncodepage=big5\n";
    // LANG still says zh_HK, which would give 950. Western therefore shows both that "big5" is not
    // accepted as a name and that LC_CTYPE goes before LANG.
    setenv("LC_CTYPE", "en_GB.UTF-8", 1);
    EXPECT_EQ(StartWireCodePage(settings), kCodePageWestern);
    EXPECT_EQ(WireCodePage(), kCodePageWestern);
    std::filesystem::remove_all(dir);
}

// Encoding and modifier are cut off, "-" separates like "_", and a script part such as Hans is
// skipped, so "zh-Hans-SG" gives "zh_SG". Without a territory the language stands alone, and case
// is normalised to lower for the language and upper for the territory.
TEST(SystemLocale, LanguageAndTerritoryOfLocaleNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"zh_CN.UTF-8", "zh_CN"}, {"zh_TW.Big5@radical", "zh_TW"},
        {"ZH_cn", "zh_CN"},       {"zh-Hans-SG", "zh_SG"},
        {"zh_Hant_HK", "zh_HK"},  {"zh_Hans", "zh"},
        {"C.UTF-8", "c"},         {"", ""},
        {"en_US", "en_US"},
    };
    for (const auto& [name, want] : rows) EXPECT_EQ(LocaleLanguageTerritory(name), want) << name;
}

}  // namespace
