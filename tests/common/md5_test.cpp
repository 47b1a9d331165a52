/*
 * Tests the MD5 helpers: known digests in hex, incremental hashing against the one-shot call, and
 * digest comparison. The incremental path runs Md5Init, then Md5Update per piece, then Md5Final,
 * on a fresh context for each step size.
 */
#include "common/md5.h"

#include <gtest/gtest.h>

#include <string>

// RFC 1321's test suite, in the upper-case form digests travel in.
TEST(Md5, ReferenceVectors) {
    struct Row {
        const char* text;
        const char* hex;
    } rows[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // The quotes in the failure message keep the empty-string row recognizable.
    for (const Row& r : rows) EXPECT_EQ(MD5Hex(r.text), r.hex) << '"' << r.text << '"';
}

// Pieces of any size give the digest of the whole, across the 55/56/64-byte padding edges.
TEST(Md5, UpdatesInPiecesMatchOneShot) {
    // Padding adds one byte and an 8-byte length, so 55 bytes still fit one 64-byte block while 56
    // need a second; 119 and 120 repeat that edge one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(len, '\0');
        // The pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and
        // swapping them would change the input.
        for (size_t i = 0; i < len; ++i) text[i] = char((i * 13 + 7) & 255);
        uint8_t whole[kMd5DigestSize];
        Md5Digest(text.data(), text.size(), whole);
        for (size_t step : {1u, 3u, 64u}) {
            Md5Context c;
            Md5Init(&c);
            // The last piece may be short: 65 bytes by 64 goes in as 64, then 1.
            for (size_t at = 0; at < len; at += step)
                Md5Update(&c, text.data() + at, std::min(step, len - at));
            uint8_t pieces[kMd5DigestSize];
            Md5Final(pieces, &c);
            EXPECT_TRUE(DigestEqual(whole, pieces)) << len << " by " << step;
            // The state is wiped once the digest is out.
            EXPECT_EQ(c.state[0] | c.state[1] | c.count[0] | c.buffer[0], 0u);
        }
    }
}

TEST(Md5, DigestEqualLooksAtEveryByte) {
    uint8_t a[kMd5DigestSize], b[kMd5DigestSize];
    MD5String("password", a);
    MD5String("password", b);
    EXPECT_TRUE(DigestEqual(a, b));
    // One bit in the last byte differs, which a comparison stopping early would miss.
    b[15] ^= 1;
    EXPECT_FALSE(DigestEqual(a, b));
    EXPECT_EQ(DigestToHex(a), "5F4DCC3B5AA765D61D8327DEB882CF99");
}
