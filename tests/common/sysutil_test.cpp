/*
 * Checks small helpers for hex text, trimming, files and folders, line reading, host lookup, the
 * clock and threads. The tests share no state; the one that writes files works in a folder named
 * after the process id, so parallel runs stay apart, and removes it at the end.
 */
#include "common/sysutil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

TEST(SysUtil, HexEncode) {
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i);
    // Two digits for each of 20 bytes and the terminator; the returned count leaves the terminator
    // out.
    char out[41];
    EXPECT_EQ(HexEncode(bytes, 20, out), 40);
    EXPECT_STREQ(out, "000102030405060708090A0B0C0D0E0F10111213");
    EXPECT_EQ(HexEncode(bytes, 0, out), 0);
    EXPECT_STREQ(out, "");
    const uint8_t ff[] = {0xFF, 0xA0};
    EXPECT_EQ(HexString(ff, 2), "FFA0");
}

TEST(SysUtil, TrimBlanks) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{" \t a b \t ", "a b"}, {" \t\t ", ""}, {"x", "x"}, {"", ""}};
    for (auto& r : rows) {
        // The rows point at string literals, so the trim gets a writable copy.
        char buf[32];
        std::strcpy(buf, r.in);
        EXPECT_STREQ(TrimBlanks(buf), r.out) << '[' << r.in << ']';
    }
}

TEST(SysUtil, FilesFoldersAndLines) {
    auto base = std::filesystem::temp_directory_path() / ("sysutil-" + std::to_string(getpid()));
    std::string deep = base.string() + "\\a\\b";
    // Thirty levels of a slash and 20 letters add 630 characters, while each single name stays
    // short enough for the file system.
    for (int i = 0; i < 30; ++i) deep += "/" + std::string(20, char('c' + i % 20));  // > 260
    MakeDirs(deep);
    EXPECT_TRUE(IsDirectory(deep));
    MakeDirs(base.string() + "/x/y/");  // a trailing separator creates nothing past y
    EXPECT_TRUE(IsDirectory(base.string() + "/x/y"));

    std::string file = (base / "lines.txt").string();
    std::ofstream(file, std::ios::binary) << "first\r\n\nlast";
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(FileExists(base.string()));
    // "first\r\n" is 7 bytes, the lone line feed 1 and "last" 4.
    EXPECT_EQ(FileSize(file), 12u);
    EXPECT_EQ(FileSize(file + ".none"), 0u);
    FILE* f = fopen(file.c_str(), "r");
    char buf[64];
    EXPECT_EQ(ReadLine(buf, sizeof buf, f), 5);
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(ReadLine(buf, sizeof buf, f), 0);  // a line of only a line feed
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ReadLine(buf, sizeof buf, f), 4);  // no final line feed
    EXPECT_STREQ(buf, "last");
    // The end of the file gives 0 just as an empty line does, so the return value alone cannot
    // tell them apart.
    EXPECT_EQ(ReadLine(buf, sizeof buf, f), 0);
    fclose(f);
    std::filesystem::remove_all(base);
}

TEST(SysUtil, ResolveHostAndClock) {
    EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost("localhost"), htonl(0x7F000001));
    EXPECT_EQ(ResolveHost("no-such-host.invalid"), INADDR_NONE);
    EXPECT_EQ(ResolveHost(""), INADDR_NONE);
    uint32_t a = NowMillis();
    SleepMicros(20000);
    // Unsigned subtraction gives the right span even if the counter wraps between the two
    // readings.
    uint32_t elapsed = NowMillis() - a;
    EXPECT_GE(elapsed, 19u);  // millisecond resolution, not a coarse tick
}

TEST(SysUtil, ThreadsEndByReturning) {
    bool destroyed = false;
    struct Guard {
        bool* flag;
        ~Guard() { *flag = true; }
    };
    // The guard's destructor runs when the function returns and unwinds its stack; a thread ended
    // by force would leave the flag false.
    ThreadHandle t = SpawnThread([&destroyed] { Guard g{&destroyed}; });
    ASSERT_TRUE(t);
    // Joining comes before the flag is read, so a plain bool needs no lock. A second join must
    // fail.
    EXPECT_TRUE(JoinThread(t));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(JoinThread(t));
}

}  // namespace
