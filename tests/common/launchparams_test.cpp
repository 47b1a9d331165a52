/*
 * Checks how a launch text of key=value pairs joined by '&' becomes typed settings. The lowest
 * layer finds one key's raw text, the next converts all known keys into a LaunchParams, and the
 * hexadecimal helpers turn keys and fingerprints into bytes and back. Values that are missing or
 * rejected leave their field as it was, which the tests show by comparing with a default or
 * prefilled struct. Reading a language id also changes a process-wide setting, so tests that do
 * this set it back to English at the end.
 */
#include "common/launchparams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/phrasebank.h"

namespace {

struct LookupCase {
    const char* text;
    const char* key;
    const char* value;  // nullptr: not found
};

TEST(LaunchParams, GetLaunchParamFindsKeysOnlyAtPairStarts) {
    // At 200 characters this is longer than an output buffer takes, yet the pair after it must
    // still be found.
    const std::string long_value(200, 'v');
    const std::string long_text = "subject=" + long_value + "&userid=9";
    // Marks the longest key that can be looked up: 20 characters are found, 21 are not, even
    // though the text holds both.
    const std::string key20 = "abcdefghijklmnopqrst";
    const std::string key21 = key20 + "u";
    const std::string text20 = "a=1&" + key20 + "=ok";
    const std::string text21 = "a=1&" + key21 + "=ok";
    const LookupCase cases[] = {
        {"userid=12&roomid=34", "userid", "12"},
        {"userid=12&roomid=34", "roomid", "34"},
        {"\"userid=12&roomid=34\"", "userid", "12"},
        {"\"userid=12&roomid=34\"", "roomid", "34"},
        {"?userid=12&roomid=34", "userid", "12"},
        {"\"?userid=12&roomid=34\"", "roomid", "34"},
        {"xroomid=1&roomid=2", "roomid", "2"},
        {"xroomid=1", "roomid", nullptr},
        {"subject=userid=5", "userid", nullptr},
        {"subject=a b&userid=3", "subject", "a b"},
        {"subject=a b&userid=3", "userid", "3"},
        {"a=1&&userid=7", "userid", "7"},
        {"userid=", "userid", nullptr},
        {"userid=&roomid=5", "userid", nullptr},
        {"\"userid=\"", "userid", nullptr},
        {"subject=a%20b", "subject", "a%20b"},  // no percent-decoding
        {"userid=12", "user", nullptr},
        {"userid=12", "", nullptr},
        {"", "userid", nullptr},
        {long_text.c_str(), "userid", "9"},
        {text20.c_str(), key20.c_str(), "ok"},
        {text21.c_str(), key21.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        char out[kLaunchValueSize];
        // Filling the buffer first shows whether a failed lookup really writes an empty string
        // instead of leaving the old contents.
        memset(out, '#', sizeof out);
        int n = GetLaunchParam(c.key, out, c.text);
        const char* expected = c.value ? c.value : "";
        EXPECT_EQ(n, static_cast<int>(strlen(expected)));
        EXPECT_STREQ(out, expected);
    }
    char out[kLaunchValueSize];
    // The 200-character value is cut to 127 characters and still ends in a zero; the return value
    // is the stored length, not the full one.
    EXPECT_EQ(GetLaunchParam("subject", out, long_text.c_str()), 127);
    EXPECT_EQ(std::string(out), long_value.substr(0, 127));
    // A null key or a null text counts as not found.
    EXPECT_EQ(GetLaunchParam(nullptr, out, "a=1"), 0);
    EXPECT_EQ(GetLaunchParam("a", out, nullptr), 0);
}

// The text exactly as long as its contents, so that a read before or after it is caught.
TEST(LaunchParams, GetLaunchParamReadsNothingOutsideTheText) {
    const char body[] = "roomid=1";
    // The heap block holds the 8 characters and their zero and nothing else, so a memory checker
    // sees any step over either end.
    auto text = std::make_unique<char[]>(sizeof body);
    memcpy(text.get(), body, sizeof body);
    char out[kLaunchValueSize];
    EXPECT_EQ(GetLaunchParam("roomid", out, text.get()), 1);
}

// Gives the address in network byte order, the form in which the server field is compared.
uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

struct ReadCase {
    const char* text;
    LaunchParams expected;
};

// Starts from a default LaunchParams, so a case names only the fields its text should change. The
// setters must be lambdas without captures, as they are passed as plain function pointers.
LaunchParams Expect(void (*set)(LaunchParams&)) {
    LaunchParams p;
    set(p);
    return p;
}

TEST(LaunchParams, ReadLaunchParamsConvertsEveryKey) {
    // The rows fix how odd numbers are treated. A user id too large for 32 bits stops at
    // 4294967295, and a room id of -1 wraps to the same number. View page 4 is accepted, but 7 and
    // -1 count as missing, and "2x" reads as 2. Port 70000 passes unchanged. An unresolvable
    // server name gives 0xFFFFFFFF, for which the row uses the reserved .invalid domain, while an
    // empty server leaves the field alone.
    const ReadCase cases[] = {
        {"userid=12&roomid=34&timestamp=1700000000123&keyid=0AFF&subject=a b&viewpage=3"
         "&appname=Room&port=6000&transmode=2&apptype=1&server=192.168.1.20&statusbar=1",
         Expect([](LaunchParams& p) {
             p.userId = 12;
             p.roomId = 34;
             p.timestamp = 1700000000123;
             p.keyId = "0AFF";
             p.subject = "a b";
             p.viewPage = 3;
             p.appName = "Room";
             p.port = 6000;
             p.transMode = 2;
             p.server = inet_addr("192.168.1.20");
         })},
        {"\"?userid=12&roomid=34\"", Expect([](LaunchParams& p) {
             p.userId = 12;
             p.roomId = 34;
         })},
        {"viewpage=7", LaunchParams{}},
        {"viewpage=-1", LaunchParams{}},
        {"viewpage=4", Expect([](LaunchParams& p) { p.viewPage = 4; })},
        {"viewpage=2x", Expect([](LaunchParams& p) { p.viewPage = 2; })},
        {"userid=", LaunchParams{}},
        {"userid=abc", LaunchParams{}},
        {"userid=4294967295", Expect([](LaunchParams& p) { p.userId = 4294967295u; })},
        {"userid=99999999999", Expect([](LaunchParams& p) { p.userId = 4294967295u; })},
        {"roomid=-1", Expect([](LaunchParams& p) { p.roomId = 4294967295u; })},
        {"timestamp=-5", Expect([](LaunchParams& p) { p.timestamp = -5; })},
        {"server=10.1.2.3", Expect([](LaunchParams& p) { p.server = Ip("10.1.2.3"); })},
        {"server=localhost", Expect([](LaunchParams& p) { p.server = Ip("127.0.0.1"); })},
        {"server=no-such-host.invalid", Expect([](LaunchParams& p) { p.server = 0xFFFFFFFFu; })},
        {"server=&port=1", Expect([](LaunchParams& p) { p.port = 1; })},
        {"port=70000&transmode=x", Expect([](LaunchParams& p) { p.port = 70000; })},
        {"langid=7", LaunchParams{}},
        {"langid=-1", LaunchParams{}},
        {"langid=1", Expect([](LaunchParams& p) { p.langId = 1; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh struct for each row keeps values from an earlier text out of the comparison.
        LaunchParams got;
        ReadLaunchParams(c.text, got);
        const LaunchParams& e = c.expected;
        EXPECT_EQ(got.userId, e.userId);
        EXPECT_EQ(got.roomId, e.roomId);
        EXPECT_EQ(got.timestamp, e.timestamp);
        EXPECT_EQ(got.keyId, e.keyId);
        EXPECT_EQ(got.subject, e.subject);
        EXPECT_EQ(got.viewPage, e.viewPage);
        EXPECT_EQ(got.appName, e.appName);
        EXPECT_EQ(got.langId, e.langId);
        EXPECT_EQ(got.server, e.server);
        EXPECT_EQ(got.port, e.port);
        EXPECT_EQ(got.transMode, e.transMode);
    }
    // The langid=1 row changed the language of the whole process, which later tests would
    // otherwise inherit.
    SetCurrentLangIndex(kLangEnglish);
}

TEST(LaunchParams, LangIdSetsTheProcessLanguageOnlyInRange) {
    // The same struct is used for both reads, so the second one can show that a rejected id leaves
    // the stored 0 in place.
    LaunchParams p;
    SetCurrentLangIndex(kLangEnglish);
    ReadLaunchParams("langid=0", p);
    EXPECT_EQ(CurrentLangIndex(), 0);
    ReadLaunchParams("langid=7", p);  // treated as missing: the earlier value stays
    EXPECT_EQ(CurrentLangIndex(), 0);
    EXPECT_EQ(p.langId, 0);
    SetCurrentLangIndex(kLangEnglish);
}

TEST(LaunchParams, AbsentKeysKeepTheirFields) {
    LaunchParams p;
    p.userId = 5;
    p.subject = "kept";
    p.viewPage = 2;
    // Empty and null texts both change nothing, and the prefilled fields must also survive a text
    // that holds only another key.
    ReadLaunchParams("", p);
    ReadLaunchParams(nullptr, p);
    ReadLaunchParams("roomid=9", p);
    EXPECT_EQ(p.userId, 5u);
    EXPECT_EQ(p.subject, "kept");
    EXPECT_EQ(p.viewPage, 2);
    EXPECT_EQ(p.roomId, 9u);
}

TEST(LaunchParams, AppType) {
    EXPECT_EQ(LaunchAppType("userid=1&apptype=1"), 1);
    // A value that is not a number, an empty one and a missing key all give 0, so callers cannot
    // tell them apart.
    EXPECT_EQ(LaunchAppType("apptype=abc"), 0);
    EXPECT_EQ(LaunchAppType("apptype="), 0);
    EXPECT_EQ(LaunchAppType("userid=1"), 0);
}

TEST(LaunchParams, HexToBytes) {
    uint8_t out[20] = {};
    // Each pair of digits makes one byte, high half first, and the return value is the number of
    // bytes written.
    EXPECT_EQ(HexToBytes(out, sizeof out, "0AFF", 4), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);

    // The digest the directory client writes: 32 digits fill 16 bytes, the last 4 stay 0.
    uint8_t key[20] = {};
    const char digest[] = "00112233445566778899AABBCCDDEEFF";
    EXPECT_EQ(HexToBytes(key, sizeof key, digest, 32), 16);
    // The digest's pairs run 00, 11, 22 up to FF, so byte i is 0x11 * i; for i = 15 that is 0xFF.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], 0x11 * i) << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(key[i], 0) << i;

    // An odd length: the last digit makes a final byte; nothing after the length is read.
    auto odd = std::make_unique<char[]>(3);
    // Only the three digits are copied, without a closing zero, so the function has to rely on the
    // length it is given.
    memcpy(odd.get(), "0AF", 3);
    EXPECT_EQ(HexToBytes(out, sizeof out, odd.get(), 3), 2);
    EXPECT_EQ(out[0], 0x0A);
    // The lone 'F' becomes the high half and the missing low half counts as 0.
    EXPECT_EQ(out[1], 0xF0);

    // Characters that are not upper-case hexadecimal digits count as 0.
    EXPECT_EQ(HexToBytes(out, sizeof out, "G1a9", 4), 2);
    // 'G' counts as 0, so "G1" is 0x01; in the same way the lower-case 'a' makes "a9" 0x09.
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x09);

    // Never more than the output holds.
    auto small = std::make_unique<uint8_t[]>(20);
    // 42 digits would make 21 bytes, one more than the output holds, so the result stops at 20.
    const std::string long_key(42, 'A');
    EXPECT_EQ(HexToBytes(small.get(), 20, long_key.c_str(), 42), 20);
    EXPECT_EQ(small[19], 0xAA);

    // A length of zero or below converts nothing.
    EXPECT_EQ(HexToBytes(out, sizeof out, "0A", 0), 0);
    EXPECT_EQ(HexToBytes(out, sizeof out, "0A", -2), 0);
}

TEST(LaunchParams, FingerprintToHex) {
    uint8_t bytes[kFingerprintSize];
    for (size_t i = 0; i < kFingerprintSize; ++i) bytes[i] = static_cast<uint8_t>(i);
    // Two digits for each byte and one place for the closing zero.
    char out[kFingerprintHexSize + 1];
    // The return value counts the 40 digits without the zero; the last of the 20 bytes is 19,
    // written as "13".
    EXPECT_EQ(FingerprintToHex(bytes, out), 40);
    EXPECT_STREQ(out, "000102030405060708090A0B0C0D0E0F10111213");
}

}  // namespace
