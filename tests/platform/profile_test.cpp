/*
 * Checks reading and writing of section-and-key text files, through a PrivateProfile held in
 * memory and through free functions that take a path. The read tests load one shared text and
 * compare table rows against it without touching the disk. The file tests work in a folder of
 * their own and judge a write by reading the raw bytes back, which also shows whether neighbouring
 * lines and line ends survived.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Names repeat in other letter case: Buttons and buttons under [UI] hold 3 and 9, and [ui] holds
// 5, so a result tells which one was read. The text opens with a UTF-8 byte order mark and its
// lines end in CR LF.
constexpr const char* kFixture =
    "\xEF\xBB\xBF"
    "; a comment line\r\n"
    "top=before any section\r\n"
    "[UI]\r\n"
    "Buttons = 3\r\n"
    "buttons=9\r\n"
    "[3000]\r\n"
    "  ID =  1019  \r\n"
    "Caption=\"quoted text\"\r\n"
    "single='x'\r\n"
    "lone=\"\r\n"
    "mixed=\"a'\r\n"
    "empty=\r\n"
    "noequals\r\n"
    "hex=0x1F\r\n"
    "oct=0o17\r\n"
    "bin=0b101\r\n"
    "neg=-42\r\n"
    "plus=+7\r\n"
    "trail=12abc\r\n"
    "lead=  \t 33\r\n"
    "wrap=4294967297\r\n"
    "negwrap=-4294967297\r\n"
    "letters=B12\r\n"
    "long=000000000000000000000000000012\r\n"
    "semi=value ; not a comment\r\n"
    "[ui]\r\n"
    "buttons=5\r\n"
    "extra=only in the second\r\n";

class ProfileTest : public ::testing::Test {
protected:
    // Process id and test name make the folder unique, so tests in parallel processes do not share
    // files. path_ is named but not created, which the missing-file and file-creating tests depend
    // on.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kato_profile_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "layout.txt").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps CR LF as given. The stream is a temporary, so it is flushed and closed at
    // the end of this statement, before the code under test opens the file.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST(ProfileRead, StringsFollowTheProfileRules) {
    PrivateProfile p;
    p.LoadText(kFixture);
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* want;
    } cases[] = {
        {"ui", "buttons", "", "3"},       // case-insensitive, first key wins, blanks cut
        {" Ui ", " BUTTONS ", "", "3"},   // the query is trimmed too
        {"ui", "extra", "dflt", "dflt"},  // only the first [ui] is searched
        {"3000", "id", "", "1019"},       // blanks around the value are dropped
        {"3000", "caption", "", "quoted text"},
        {"3000", "single", "", "x"},
        {"3000", "lone", "", "\""},            // one quote is not a pair
        {"3000", "mixed", "", "\"a'"},         // quotes must match
        {"3000", "empty", "dflt", ""},         // present but empty: empty, not the default
        {"3000", "noequals", "dflt", "dflt"},  // a key without '=' reads as missing
        {"3000", "semi", "", "value ; not a comment"},
        {"3000", "missing", "dflt  ", "dflt"},  // trailing blanks of the default are cut
        {"nosuch", "id", "d", "d"},
        {"", "top", "", "before any section"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.GetString(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
}

// Conversion stops where the number ends: 12abc gives 12, and B12 gives 0 rather than the default
// 9. Results wrap at 32 bits, so 4294967297, which is 2^32 + 1, gives 1. Unlike for strings, an
// empty value yields the default.
TEST(ProfileRead, IntegersConvertAsTheProfileReader) {
    PrivateProfile p;
    p.LoadText(kFixture);
    struct Case {
        const char* key;
        int32_t def;
        int32_t want;
    } cases[] = {
        {"id", -1, 1019},   {"hex", 0, 31},       {"oct", 0, 15},
        {"bin", 0, 5},      {"neg", 0, -42},      {"plus", 0, 7},
        {"trail", 0, 12},   {"lead", 0, 33},      {"wrap", 0, 1},
        {"negwrap", 0, -1}, {"letters", 9, 0},    {"caption", 9, 0},
        {"empty", 77, 77},  {"noequals", 77, 77}, {"missing", -5, -5},
        {"long", 0, 1},  // only the first 29 characters are read: "...0001" of "...00012"
    };
    for (const Case& c : cases) EXPECT_EQ(p.GetInt("3000", c.key, c.def), c.want) << c.key;
    EXPECT_EQ(p.GetInt("UI", "Buttons", 0), 3);
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(ProfileGetString("ui", "buttons", "x", path_), "x");
    EXPECT_EQ(ProfileGetInt("ui", "buttons", -7, path_), -7);
    PrivateProfile p;
    EXPECT_FALSE(p.Load(path_));
    EXPECT_TRUE(p.SectionNames().empty());
}

TEST_F(ProfileTest, BufferVariantTruncates) {
    Write("[s]\nname=abcdefghij\n");
    char buf[5];
    // Five bytes hold four characters and the NUL, and the result counts the characters without
    // it.
    EXPECT_EQ(ProfileGetString("s", "name", "", buf, sizeof buf, path_), 4u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(ProfileGetString("s", "name", "", buf, 0, path_), 0u);
}

TEST_F(ProfileTest, WriteReplacesInPlaceAndKeepsOtherLines) {
    Write(
        "; keep me\r\n[Media]\r\nRecord_DeviceId = "
        "1\r\nplay_deviceid=2\r\n\r\n[net]\r\nport=1\r\n");
    // The file's spelling of the key stays, while the blanks around '=' go.
    ASSERT_TRUE(ProfileWriteString("media", "record_deviceid", "5", path_));
    EXPECT_EQ(
        Read(),
        "; keep me\r\n[Media]\r\nRecord_DeviceId=5\r\nplay_deviceid=2\r\n\r\n[net]\r\nport=1\r\n");
    // A new key goes to the end of its section, before the blank line.
    ASSERT_TRUE(ProfileWriteString("MEDIA", "camera_deviceid", "-1", path_));
    // An unknown section is appended behind a blank line, with the CR LF ends the file already
    // uses.
    ASSERT_TRUE(ProfileWriteString("set", "cc_inback", "1", path_));
    EXPECT_EQ(
        Read(),
        "; keep me\r\n[Media]\r\nRecord_DeviceId=5\r\nplay_deviceid=2\r\ncamera_deviceid=-1\r\n"
        "\r\n[net]\r\nport=1\r\n\r\n[set]\r\ncc_inback=1\r\n");
    EXPECT_EQ(ProfileGetInt("media", "camera_deviceid", 0, path_), -1);
    EXPECT_EQ(ProfileGetInt("set", "cc_inback", 0, path_), 1);
}

TEST_F(ProfileTest, WriteCreatesTheFileAndDeletes) {
    ASSERT_TRUE(ProfileWriteString("a", "k", "v", path_));
    ASSERT_TRUE(ProfileWriteString("b", "k", "w", path_));
    EXPECT_EQ(Read(), "[a]\nk=v\n\n[b]\nk=w\n");
    ASSERT_TRUE(ProfileWriteString("a", "k", nullptr, path_));  // delete a key
    EXPECT_EQ(ProfileGetString("a", "k", "gone", path_), "gone");
    ASSERT_TRUE(ProfileWriteString("B", nullptr, nullptr, path_));  // delete a section
    // The header [a] stays after its last key is deleted, and so does the blank line written ahead
    // of [b].
    EXPECT_EQ(Read(), "[a]\n\n");
}

TEST_F(ProfileTest, WriteRefusesTextThatWouldChangeOtherLines) {
    Write("[s]\nk=1\n");
    // A line break would start a new section, '=' would end the key early, and ']' would end the
    // section name early.
    EXPECT_FALSE(ProfileWriteString("s", "k", "1\n[evil]", path_));
    EXPECT_FALSE(ProfileWriteString("s", "a=b", "1", path_));
    EXPECT_FALSE(ProfileWriteString("s]x", "k", "1", path_));
    EXPECT_EQ(Read(), "[s]\nk=1\n");
}

TEST_F(ProfileTest, WriteIntoAMissingFolderFailsWithoutHarm) {
    EXPECT_FALSE(ProfileWriteString("s", "k", "1", (dir_ / "no" / "such.txt").string()));
}

}  // namespace
