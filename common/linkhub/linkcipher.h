// The directory link's body cipher: AES-128 in CFB mode with 128-bit feedback, on libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kLinkKeySize = 16;

constexpr int kCipherDecrypt = 0;
constexpr int kCipherEncrypt = 1;

// The link's cipher: exactly `length` bytes, each body on its own, with an IV of 16 zero bytes.
// `direction` 1 encrypts, 0 decrypts; input and output may be the same buffer (not otherwise
// overlapping). Returns 1, or 0 when the cipher failed (the output is then zeroed).
int aes_cfb128(const uint8_t* input, uint32_t length, int direction,
               const uint8_t key[kLinkKeySize], uint8_t* output);

// The routine under aes_cfb128, with the IV given.
bool AesCfb128(const uint8_t* input, size_t length, bool encrypt, const uint8_t key[kLinkKeySize],
               const uint8_t iv[16], uint8_t* output);

// The signature of aes_cfb128, for callers that look the cipher up and keep a pointer to it.
using LinkCipherFn = int (*)(const uint8_t*, uint32_t, int, const uint8_t*, uint8_t*);

// The cipher entry point once it has shown that it works (a known answer of the standard's
// vectors), else null: a broken or missing cipher library must stop the program before any
// body is sent, never be called blind.
LinkCipherFn LookupLinkCipher();
