/*
 * Pins how a text of key and value lines is split, stored and converted to numbers. Most tests
 * feed text straight into the parser and query it by key; one goes through real files to cover
 * line endings and a missing file. The getters report presence by their return value and fill the
 * output either way, so the tests check both.
 */
#include "common/kvfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Also fails the test when the key is absent, so a missing key cannot pass for one with an empty
// value.
std::string Value(const KeyValueFile& f, const char* key) {
    std::string out;
    EXPECT_TRUE(f.GetString(key, out, "<default>")) << key;
    return out;
}

TEST(KeyValueFile, LineRules) {
    KeyValueFile f(50);
    f.LoadText(
        "  # comment\n"
        ";comment too\n"
        "\t  port=8080\n"
        "spaced value with blanks   \n"
        "hash #not a comment\n"
        "eq = 80\n"
        "tabbed\t\t text\t\n"
        "alone\n"
        "emptyeq=\n"
        "Case 1\n"
        "\n"
        "rep 80\nrep 90\nrep 80\n");
    EXPECT_EQ(Value(f, "port"), "8080");
    EXPECT_EQ(Value(f, "spaced"), "value with blanks");
    EXPECT_EQ(Value(f, "hash"), "#not a comment");
    EXPECT_EQ(Value(f, "eq"), "= 80");  // the blank ended the key
    EXPECT_EQ(Value(f, "tabbed"), "text");
    EXPECT_EQ(Value(f, "alone"), "");
    EXPECT_EQ(Value(f, "emptyeq"), "");
    std::string out;
    EXPECT_FALSE(f.GetString("#", out, "d"));
    // Keys are case-sensitive: only "Case" was stored.
    EXPECT_FALSE(f.GetString("case", out, "d"));
    EXPECT_EQ(out, "d");
    // Repeated keys keep every value in file order, equal ones included.
    EXPECT_EQ(f.GetAll("rep"), (std::vector<std::string>{"80", "90", "80"}));

    int32_t n = -1;
    EXPECT_TRUE(f.GetInt("eq", n, 7));
    EXPECT_EQ(n, 0);  // present but not a number
    EXPECT_TRUE(f.GetInt("rep", n, 7));
    EXPECT_EQ(n, 80);
    // A key without a value counts as present and reads as 0; the default 7 is used only when the
    // key is missing.
    EXPECT_TRUE(f.GetInt("alone", n, 7));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(f.GetInt("missing", n, 7));
    EXPECT_EQ(n, 7);
}

TEST(KeyValueFile, LongLineIsCutAt4095) {
    // The 'k' and 4094 'x' fill the limit of 4095 exactly. The remaining 905 characters are not
    // dropped but read as a line of their own, so both halves become keys without a value.
    std::string line = "k" + std::string(4094, 'x') + "next" + std::string(901, 'y') + "\n";
    ASSERT_EQ(line.size(), 5001u);
    KeyValueFile f(4);
    f.LoadText(line);
    EXPECT_EQ(Value(f, std::string("k" + std::string(4094, 'x')).c_str()), "");
    EXPECT_EQ(Value(f, std::string("next" + std::string(901, 'y')).c_str()), "");
}

TEST(KeyValueFile, FileWithCrLfReadsAsWithout) {
    // The process id keeps test runs going on at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("kvfile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The last line has no newline here but has one in b.txt, so an unterminated line is covered
    // too.
    std::ofstream(dir / "a.txt", std::ios::binary) << "a 1\r\nb  two words \r\nc 3";
    std::ofstream(dir / "b.txt", std::ios::binary) << "a 1\nb  two words \nc 3\n";
    KeyValueFile fa(8), fb(8);
    ASSERT_TRUE(fa.Load((dir / "a.txt").string()));
    ASSERT_TRUE(fb.Load((dir / "b.txt").string()));
    for (const char* k : {"a", "b", "c"}) EXPECT_EQ(Value(fa, k), Value(fb, k)) << k;
    EXPECT_EQ(Value(fa, "b"), "two words");

    KeyValueFile missing(8);
    EXPECT_FALSE(missing.Load((dir / "nope.txt").string()));
    std::filesystem::remove_all(dir);
}

TEST(KeyValueFile, AtoiLikeC) {
    // Out-of-range numbers behave like a 64-bit conversion cut to 32 bits: 4294967296 is 2^32 and
    // leaves 0, while the twenty nines stop at the 64-bit maximum, whose low half is all ones, or
    // -1.
    const struct {
        const char* text;
        int32_t value;
    } rows[] = {{"42", 42},   {"  -17x", -17},        {"+5", 5},       {"abc", 0},     {"", 0},
                {"70000", 70000}, {"2147483647", 2147483647}, {"4294967296", 0}, {"99999999999999999999", -1}};
    for (auto& r : rows) EXPECT_EQ(KeyValueFile::Atoi(r.text), r.value) << r.text;
}

}  // namespace
