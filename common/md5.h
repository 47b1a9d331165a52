// MD5 message digest (RFC 1321) and the hexadecimal form in which digests travel as text.
// Passwords become digests before they are compared or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMd5DigestSize = 16;
constexpr size_t kMd5HexSize = 32;

struct Md5Context {
    uint32_t state[4];  // chaining words A, B, C, D
    uint32_t count[2];  // message length in bits, low word first
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t size);
// Writes the digest and wipes the context.
void Md5Final(uint8_t digest[kMd5DigestSize], Md5Context* context);

// The digest of a buffer in one call.
void Md5Digest(const void* data, size_t size, uint8_t digest[kMd5DigestSize]);

// The digest of a NUL-terminated text's bytes, the NUL not included. The caller passes the text
// already in the wire code page.
void MD5String(const char* text, uint8_t digest[kMd5DigestSize]);
// 32 upper-case hexadecimal digits, high nibble first.
std::string DigestToHex(const uint8_t digest[kMd5DigestSize]);
bool DigestEqual(const uint8_t a[kMd5DigestSize], const uint8_t b[kMd5DigestSize]);
// DigestToHex of MD5String.
std::string MD5Hex(const char* text);
