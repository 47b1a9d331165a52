/*
 * Checks the SHA-1 digest through its three calls: reset a context, feed it input in pieces of any
 * size, then ask for the result. The parameterised tests run the same vectors on the portable
 * rounds and on the processor's SHA instructions, which must agree. The plain tests cover the
 * context's own rules: the result can be read again, errors stick until the next reset, and the
 * message length is counted in bits over two 32-bit words.
 */
#include "common/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sysutil.h"

namespace {

std::string DigestHex(Sha1Context* context) {
    uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(Sha1Result(context, digest), kSha1Success);
    return HexString(digest, sizeof digest);
}

std::string OneShotHex(const std::string& message) {
    Sha1Context context;
    Sha1Reset(&context);
    EXPECT_EQ(Sha1Input(&context, message.data(), message.size()), kSha1Success);
    return DigestHex(&context);
}

// Bytes (i * 7 + 3) mod 256, so that every block differs.
std::string Pattern(size_t n) {
    // The values run 3, 10, 17 and so on, wrapping after 255 to 6. As 7 is odd they repeat only
    // after 256 bytes, which is four blocks.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 255);
    return s;
}

struct Vector {
    std::string message;
    const char* digest;
};

// The standard vectors, then lengths around the padding edges (55/56 bytes leave no room for
// the length in the same block; 64 fills it exactly).
const std::vector<Vector>& Vectors() {
    // Padding adds one marker byte and eight length bytes: 55 + 1 + 8 fills a block of 64, while
    // 56 needs another. Lengths 119 and 120 repeat that edge in the second block. The list is
    // static, so the million-byte string is built only once.
    static const std::vector<Vector> vectors = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {[] {
             // Ten times 64 digits make 640 bytes, ten full blocks with nothing left over before
             // the padding.
             std::string s;
             for (int i = 0; i < 10; ++i)
                 s += "0123456701234567012345670123456701234567012345670123456701234567";
             return s;
         }(),
         "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
        {Pattern(1), "9842926AF7CA0A8CCA12604F945414F07B01E13D"},
        {Pattern(55), "DDF57317EF34BFEE3B6DF83D359098930EB278BC"},
        {Pattern(56), "A0D492BB0FC889D0ECA3BC137066AB6F4F74F369"},
        {Pattern(57), "11A02DCF95859677A62E75024067C22B165D890F"},
        {Pattern(63), "C55856749BEF509BDFE6BFEBFC7BF4E793E82132"},
        {Pattern(64), "BEDE92BE29C3874E1B54DDC77988D606FC857A8E"},
        {Pattern(65), "B05A80522B053D6DC7E0A517D0E70212C7DAD11F"},
        {Pattern(119), "504E27376A6E0F0DBA8295B85CB25DC4DFA17D23"},
        {Pattern(120), "82134B02FB3F702491BE9BED581EEAB59334ACB2"},
        {Pattern(127), "34D5E582029E9B9B85B2FEBE31DA3DB7CDABAAEA"},
        {Pattern(128), "A09133E6730FFE899EFB70204CB5646CD5DC24EE"},
        {Pattern(129), "808AEA332CE367541D37ADAE7F94E59C5C1A934E"},
    };
    return vectors;
}

// Every digest test runs on the portable rounds and, where the processor has them, on its SHA
// instructions.
class Sha1Rounds : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The call returns the choice now in force. Skipping when it differs keeps a machine
        // without the instructions from passing the hardware run on the portable rounds.
        if (Sha1SelectHardware(GetParam()) != GetParam())
            GTEST_SKIP() << "no SHA instructions on this processor";
    }
    // The choice is not tied to a context, so it is set back to hardware, where present, for the
    // tests that follow; this runs after a skip too.
    void TearDown() override { Sha1SelectHardware(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Rounds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST_P(Sha1Rounds, KnownVectorsInOneInput) {
    for (const Vector& v : Vectors())
        EXPECT_EQ(OneShotHex(v.message), v.digest) << "length " << v.message.size();
}

TEST_P(Sha1Rounds, SplitInputGivesTheSameDigest) {
    // Piece sizes that start and end pieces at every position relative to a block.
    const size_t steps[] = {1, 3, 7, 63, 64, 65, 100, 4097};
    for (const Vector& v : Vectors()) {
        for (size_t step : steps) {
            if (v.message.size() > 10000 && step < 63) continue;  // the million is slow byte-wise
            Sha1Context context;
            Sha1Reset(&context);
            // The empty message makes no input call at all, so its result is taken straight after
            // the reset. The last piece may be short: 129 bytes in steps of 100 go in as 100 and
            // 29.
            for (size_t pos = 0; pos < v.message.size(); pos += step) {
                size_t n = std::min(step, v.message.size() - pos);
                ASSERT_EQ(Sha1Input(&context, v.message.data() + pos, n), kSha1Success);
            }
            EXPECT_EQ(DigestHex(&context), v.digest)
                << "length " << v.message.size() << " step " << step;
        }
    }
}

TEST(Sha1, ResultReadTwiceAndResetReusesTheContext) {
    Sha1Context context;
    Sha1Reset(&context);
    Sha1Input(&context, "abc", 3);
    EXPECT_EQ(DigestHex(&context), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // The second call must give the finished digest again; padding the message once more would
    // change it.
    EXPECT_EQ(DigestHex(&context), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    Sha1Reset(&context);
    EXPECT_EQ(DigestHex(&context), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, InputAfterResultIsAStateErrorThatSticks) {
    Sha1Context context;
    Sha1Reset(&context);
    Sha1Input(&context, "abc", 3);
    uint8_t digest[kSha1DigestSize];
    ASSERT_EQ(Sha1Result(&context, digest), kSha1Success);
    EXPECT_EQ(Sha1Input(&context, "d", 1), kSha1StateError);
    // The digest was available before the late input, but the error now blocks it as well.
    EXPECT_EQ(Sha1Result(&context, digest), kSha1StateError);
    EXPECT_EQ(Sha1Input(&context, "d", 1), kSha1StateError);
}

TEST(Sha1, NullPointers) {
    Sha1Context context;
    uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(Sha1Reset(nullptr), kSha1Null);
    EXPECT_EQ(Sha1Result(nullptr, digest), kSha1Null);
    ASSERT_EQ(Sha1Reset(&context), kSha1Success);
    // A null message with a length is refused without spoiling the context: the same context still
    // accepts empty input and gives the digest of the empty message at the end.
    EXPECT_EQ(Sha1Input(&context, nullptr, 5), kSha1Null);
    EXPECT_EQ(Sha1Input(nullptr, "abc", 3), kSha1Null);
    EXPECT_EQ(Sha1Result(&context, nullptr), kSha1Null);
    // Empty input succeeds whatever the pointers, and leaves the digest alone.
    EXPECT_EQ(Sha1Input(&context, nullptr, 0), kSha1Success);
    EXPECT_EQ(Sha1Input(nullptr, nullptr, 0), kSha1Success);
    EXPECT_EQ(DigestHex(&context), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, LengthOverflowCorruptsTheContext) {
    Sha1Context context;
    Sha1Reset(&context);
    // As if 2^64 - 16 bits had been hashed already: 2 more bytes do not fit.
    context.length_low = 0xFFFFFFF0u;
    context.length_high = 0xFFFFFFFFu;
    // The length counts bits, so one byte adds 8 and brings the total to 2^64 - 8. The two bytes
    // after it add 16, which passes 2^64, and the error then stays for result and input alike.
    EXPECT_EQ(Sha1Input(&context, "a", 1), kSha1Success);
    EXPECT_EQ(context.length_low, 0xFFFFFFF8u);
    EXPECT_EQ(Sha1Input(&context, "ab", 2), kSha1TooLong);
    uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(Sha1Result(&context, digest), kSha1TooLong);
    EXPECT_EQ(Sha1Input(&context, "a", 1), kSha1TooLong);
    // Reset clears it.
    Sha1Reset(&context);
    EXPECT_EQ(DigestHex(&context), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, LengthCarriesIntoTheHighWord) {
    Sha1Context context;
    Sha1Reset(&context);
    // Two bytes add 16 bits: 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word wraps to 8 and carries 1
    // upwards.
    context.length_low = 0xFFFFFFF8u;
    Sha1Input(&context, "ab", 2);
    EXPECT_EQ(context.length_low, 8u);
    EXPECT_EQ(context.length_high, 1u);
}

}  // namespace
