#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/linkhub/linkcipher.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// FIPS-197 appendix C.1 through the feedback routine: CFB with the block as IV over a zero
// block yields the block cipher's output.
TEST(LinkCipher, AesBlockFips197) {
    auto key = Hex("000102030405060708090a0b0c0d0e0f");
    auto block = Hex("00112233445566778899aabbccddeeff");
    std::vector<uint8_t> zeros(16, 0), out(16);
    ASSERT_TRUE(AesCfb128(zeros.data(), 16, true, key.data(), block.data(), out.data()));
    EXPECT_EQ(out, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// SP 800-38A F.3.13 and F.3.14: CFB128-AES128 with its IV 00..0F.
TEST(LinkCipher, Cfb128Sp80038a) {
    auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    auto iv = Hex("000102030405060708090a0b0c0d0e0f");
    auto plain = Hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    auto cipher = Hex(
        "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
        "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(AesCfb128(plain.data(), plain.size(), true, key.data(), iv.data(), out.data()));
    EXPECT_EQ(out, cipher);
    ASSERT_TRUE(AesCfb128(cipher.data(), cipher.size(), false, key.data(), iv.data(), out.data()));
    EXPECT_EQ(out, plain);
}

// The link's entry point: zero IV, exactly the given length, in place allowed.
TEST(LinkCipher, LinkEntryPoint) {
    uint8_t key[16] = {};
    uint8_t zeros[16] = {}, out[16];
    ASSERT_EQ(aes_cfb128(zeros, 16, kCipherEncrypt, key, out), 1);
    // AES-128 of the zero block under the zero key: the first keystream block.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Hex("66e94bd4ef8a2c3b884cfa59ca342b2e"));

    auto k = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string text = "a body of 37 bytes that is not 16-al";
    std::vector<uint8_t> body(text.begin(), text.end());
    std::vector<uint8_t> original = body;
    ASSERT_EQ(aes_cfb128(body.data(), uint32_t(body.size()), kCipherEncrypt, k.data(),
                         body.data()), 1);
    EXPECT_NE(body, original);
    // A prefix encrypts to the prefix: nothing is padded.
    std::vector<uint8_t> prefix(5);
    aes_cfb128(original.data(), 5, kCipherEncrypt, k.data(), prefix.data());
    EXPECT_EQ(prefix, std::vector<uint8_t>(body.begin(), body.begin() + 5));
    ASSERT_EQ(aes_cfb128(body.data(), uint32_t(body.size()), kCipherDecrypt, k.data(),
                         body.data()), 1);
    EXPECT_EQ(body, original);
    EXPECT_EQ(LookupLinkCipher(), &aes_cfb128);
}
