// SHA-1 message digest with a reset / input / result interface.
// Results: 0 success, 1 a null context or data pointer (or a message too long),
// 3 input after the result was taken. Once a context is corrupted every later call
// returns the same code until Sha1Reset.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSha1DigestSize = 20;
constexpr int kSha1BlockSize = 64;

enum Sha1Code : int {
    kSha1Success = 0,
    kSha1Null = 1,
    // A message longer than 2^64 - 1 bits; shares its value with kSha1Null.
    kSha1TooLong = 1,
    kSha1StateError = 3,
};

struct Sha1Context {
    uint32_t hash[5];      // chaining words
    uint32_t length_low;   // message length in bits, low word
    uint32_t length_high;  // and high word
    uint16_t block_index;  // bytes waiting in block
    uint8_t block[kSha1BlockSize];
    int computed;   // the result was taken: padding done, input refused
    int corrupted;  // non-zero code returned by every later call
};

int Sha1Reset(Sha1Context* context);
int Sha1Input(Sha1Context* context, const void* data, size_t count);
// Pads once; may be called again and yields the same digest.
int Sha1Result(Sha1Context* context, uint8_t digest[kSha1DigestSize]);

// One-shot digest of a buffer.
void Sha1Digest(const void* data, size_t count, uint8_t digest[kSha1DigestSize]);

// The processor's SHA instructions are used where present. Passing false selects the portable
// rounds (tests cover both); returns whether the instructions are now in use.
bool Sha1SelectHardware(bool allow);
