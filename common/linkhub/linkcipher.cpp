/*
 * Encrypts and decrypts link bodies through OpenSSL's EVP interface. AesCfb128 does the work with
 * a given IV, aes_cfb128 wraps it with a zero IV, and LookupLinkCipher tests both before handing
 * out a pointer to the wrapper.
 */
#include "common/linkhub/linkcipher.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

bool AesCfb128(const uint8_t* input, size_t length, bool encrypt, const uint8_t key[kLinkKeySize],
               const uint8_t iv[16], uint8_t* output) {
    // An empty body succeeds before the pointer checks, so its pointers may be null.
    if (length == 0) return true;
    if (!input || !output || !key || !iv) return false;
    const EVP_CIPHER* cipher = EVP_aes_128_cfb128();
    EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
    bool ok = ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1;
    size_t done = 0;
    while (ok && done < length) {
        // EVP takes an int length, so a larger input goes in pieces; the context carries the
        // feedback from one piece to the next. CFB needs no padding, hence each piece must come
        // out at its own size.
        int step = static_cast<int>(length - done > INT_MAX / 2 ? INT_MAX / 2 : length - done);
        int out_len = 0;
        ok = EVP_CipherUpdate(ctx, output + done, &out_len, input + done, step) == 1 &&
             out_len == step;
        done += static_cast<size_t>(step);
    }
    if (ctx) EVP_CIPHER_CTX_free(ctx);
    // When input and output are the same buffer, a failure wipes the input too.
    if (!ok) std::memset(output, 0, length);
    return ok;
}

int aes_cfb128(const uint8_t* input, uint32_t length, int direction,
               const uint8_t key[kLinkKeySize], uint8_t* output) {
    static const uint8_t kZeroIv[16] = {};
    return AesCfb128(input, length, direction == kCipherEncrypt, key, kZeroIv, output) ? 1 : 0;
}

LinkCipherFn LookupLinkCipher() {
    // FIPS-197's example: AES-128(key 000102..0f, block 00112233..ff) = 69c4e0d8..c55a.
    static const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    static const uint8_t kBlock[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    static const uint8_t kCipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                        0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    // CFB with the block as IV over zeros yields AES(key, block).
    uint8_t zeros[16] = {};
    uint8_t out[16];
    if (!AesCfb128(zeros, sizeof zeros, true, kKey, kBlock, out)) return nullptr;
    if (std::memcmp(out, kCipher, sizeof out) != 0) return nullptr;
    uint8_t back[16];
    if (aes_cfb128(out, sizeof out, kCipherEncrypt, kKey, back) != 1) return nullptr;
    // Decrypting in place also tests the shared-buffer use that the wrapper promises.
    if (aes_cfb128(back, sizeof back, kCipherDecrypt, kKey, back) != 1) return nullptr;
    if (std::memcmp(back, out, sizeof out) != 0) return nullptr;
    return &aes_cfb128;
}
