/*
 * Computes SHA-1 digests incrementally or in one call, using the processor's SHA instructions
 * where present. A context goes through Sha1Reset, any number of Sha1Input calls and Sha1Result;
 * it buffers the bytes of an unfinished block and counts the message length in bits. Full blocks
 * go through ProcessBlocks, which picks the hardware or portable routine by a process-wide switch.
 * Both routines read and leave the hash words in the same form, so the choice may change between
 * blocks. Errors in the order of calls or the length stick to the context until the next reset.
 */
#include "common/sha1.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KATO_SHA1_X86 1
#endif

namespace {

constexpr uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr uint32_t kK0 = 0x5A827999u;
constexpr uint32_t kK1 = 0x6ED9EBA1u;
constexpr uint32_t kK2 = 0x8F1BBCDCu;
constexpr uint32_t kK3 = 0xCA62C1D6u;
// The last 8 bytes of the final block carry the length.
constexpr int kLengthOffset = kSha1BlockSize - 8;

// n must be 1 to 31; with 0 the right shift would be by 32, which is undefined.
inline uint32_t Rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBe32(const uint8_t* p) {
    // The bytes are widened before shifting, because a byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The message schedule is kept in a ring of 16 words; word i (i >= 16) replaces word i - 16.
#define SHA1_W(i) \
    (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// One round; the five variables rotate their roles instead of being moved.
#define SHA1_R0(a, b, c, d, e, i)                      \
    e += (d ^ (b & (c ^ d))) + w[i] + kK0 + Rol(a, 5); \
    b = Rol(b, 30);
// Same mixing as SHA1_R0, but the word is derived from the ring, as the 16 loaded words are used
// up from round 16 on.
#define SHA1_R1(a, b, c, d, e, i)                           \
    e += (d ^ (b & (c ^ d))) + SHA1_W(i) + kK0 + Rol(a, 5); \
    b = Rol(b, 30);
#define SHA1_R2(a, b, c, d, e, i)                   \
    e += (b ^ c ^ d) + SHA1_W(i) + kK1 + Rol(a, 5); \
    b = Rol(b, 30);
// The two terms never have a bit in common, since d is masked with b ^ c, so the addition acts as
// an OR and yields the majority of b, c and d.
#define SHA1_R3(a, b, c, d, e, i)                                 \
    e += ((b & c) + (d & (b ^ c))) + SHA1_W(i) + kK2 + Rol(a, 5); \
    b = Rol(b, 30);
#define SHA1_R4(a, b, c, d, e, i)                   \
    e += (b ^ c ^ d) + SHA1_W(i) + kK3 + Rol(a, 5); \
    b = Rol(b, 30);

// Five rounds bring every variable back to its first role, so groups can follow one another with
// the same argument order.
#define SHA1_FIVE(R, i)       \
    R(a, b, c, d, e, (i) + 0) \
    R(e, a, b, c, d, (i) + 1) \
    R(d, e, a, b, c, (i) + 2) \
    R(c, d, e, a, b, (i) + 3) \
    R(b, c, d, e, a, (i) + 4)

// Updates hash in place and accepts any number of blocks, including none. In the ring, word 16 is
// made from slots 13, 8, 2 and 0 and overwrites slot 0, which no later round needs.
void ProcessBlocksPortable(uint32_t hash[5], const uint8_t* p, size_t blocks) {
    uint32_t w[16];
    for (; blocks > 0; --blocks, p += kSha1BlockSize) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

        // Round 15 is written singly because the change from loaded to derived words falls inside
        // a group of five; rounds 15 to 19 together complete the rotation.
        SHA1_FIVE(SHA1_R0, 0)
        SHA1_FIVE(SHA1_R0, 5)
        SHA1_FIVE(SHA1_R0, 10)
        SHA1_R0(a, b, c, d, e, 15)
        SHA1_R1(e, a, b, c, d, 16)
        SHA1_R1(d, e, a, b, c, 17)
        SHA1_R1(c, d, e, a, b, 18)
        SHA1_R1(b, c, d, e, a, 19)

        SHA1_FIVE(SHA1_R2, 20)
        SHA1_FIVE(SHA1_R2, 25)
        SHA1_FIVE(SHA1_R2, 30)
        SHA1_FIVE(SHA1_R2, 35)

        SHA1_FIVE(SHA1_R3, 40)
        SHA1_FIVE(SHA1_R3, 45)
        SHA1_FIVE(SHA1_R3, 50)
        SHA1_FIVE(SHA1_R3, 55)

        SHA1_FIVE(SHA1_R4, 60)
        SHA1_FIVE(SHA1_R4, 65)
        SHA1_FIVE(SHA1_R4, 70)
        SHA1_FIVE(SHA1_R4, 75)

        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
    }
}

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_W

#if KATO_SHA1_X86
// The processor's SHA instructions: four rounds per instruction, the message schedule in
// vector registers. Lane 3 of each vector holds the first word.
#define SHA1_NI_STEP(ecur, enext, m0, m1, m2, m3, f) \
    ecur = _mm_sha1nexte_epu32(ecur, m0);            \
    enext = abcd;                                    \
    m1 = _mm_sha1msg2_epu32(m1, m0);                 \
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, f);       \
    m3 = _mm_sha1msg1_epu32(m3, m0);                 \
    m2 = _mm_xor_si128(m2, m0);

// The attribute enables these instructions for this function alone. Call it only when
// HardwareAvailable() is true; elsewhere the processor would fault on them.
__attribute__((target("sha,sse4.1,ssse3"))) void ProcessBlocksHardware(uint32_t hash[5],
                                                                       const uint8_t* p,
                                                                       size_t blocks) {
    // Reverses all 16 bytes, which makes each word big-endian and puts the first word into lane 3
    // at once.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1B reverses the four lanes, so hash[0] lands in lane 3; the same shuffle undoes this at
    // the end.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(hash[4]), 0, 0, 0);
    __m128i e1, m0, m1, m2, m3;

    for (; blocks > 0; --blocks, p += kSha1BlockSize) {
        const __m128i abcd_save = abcd;
        const __m128i e0_save = e0;

        // Rounds 0-15: the message words as loaded.
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
        // The first group adds the words directly because e0 already holds e. Later groups use
        // sha1nexte, which derives e from an earlier a by rotating it 30 bits.
        e0 = _mm_add_epi32(e0, m0);
        // Saved before the rounds change it: the a in lane 3 supplies e for the next group, so e0
        // and e1 take turns.
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), swap);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        // Starts the later schedule words early; msg1, the xor and msg2 are spread over successive
        // groups and must keep this order.
        m0 = _mm_sha1msg1_epu32(m0, m1);

        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), swap);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), swap);
        SHA1_NI_STEP(e1, e0, m3, m0, m1, m2, 0)

        // Rounds 16-67: the schedule runs three groups ahead of the rounds.
        SHA1_NI_STEP(e0, e1, m0, m1, m2, m3, 0)
        SHA1_NI_STEP(e1, e0, m1, m2, m3, m0, 1)
        SHA1_NI_STEP(e0, e1, m2, m3, m0, m1, 1)
        SHA1_NI_STEP(e1, e0, m3, m0, m1, m2, 1)
        SHA1_NI_STEP(e0, e1, m0, m1, m2, m3, 1)
        SHA1_NI_STEP(e1, e0, m1, m2, m3, m0, 1)
        SHA1_NI_STEP(e0, e1, m2, m3, m0, m1, 2)
        SHA1_NI_STEP(e1, e0, m3, m0, m1, m2, 2)
        SHA1_NI_STEP(e0, e1, m0, m1, m2, m3, 2)
        SHA1_NI_STEP(e1, e0, m1, m2, m3, m0, 2)
        SHA1_NI_STEP(e0, e1, m2, m3, m0, m1, 2)
        SHA1_NI_STEP(e1, e0, m3, m0, m1, m2, 3)
        SHA1_NI_STEP(e0, e1, m0, m1, m2, m3, 3)

        // Rounds 68-79: the schedule winds down.
        e1 = _mm_sha1nexte_epu32(e1, m1);
        // From here the message steps that would only feed rounds after 79 are left out.
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m3 = _mm_xor_si128(m3, m1);

        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);

        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

        // e0 holds the state from before the last four rounds, so this step both derives the final
        // e and adds the block's starting value.
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#undef SHA1_NI_STEP

// All three features are required: SSSE3 for the byte shuffle, SSE4.1 for the lane extraction and
// SHA for the rounds.
bool HardwareAvailable() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Taken out now because the second query overwrites c.
    const bool ssse3 = c & bit_SSSE3;
    const bool sse41 = c & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & bit_SHA);
}
#else
bool HardwareAvailable() {
    return false;
}
#endif

// A local static is set up on first use, so hashing during the start of other static objects
// already finds the detected value.
std::atomic<bool>& UseHardware() {
    static std::atomic<bool> use{HardwareAvailable()};
    return use;
}

void ProcessBlocks(uint32_t hash[5], const uint8_t* p, size_t blocks) {
#if KATO_SHA1_X86
    // Relaxed order suffices, since either value of the switch leads to the same digest.
    if (UseHardware().load(std::memory_order_relaxed)) {
        ProcessBlocksHardware(hash, p, blocks);
        return;
    }
#endif
    ProcessBlocksPortable(hash, p, blocks);
}

// Expects all 64 bytes of the block to be filled, and marks the buffer empty afterwards.
void Sha1ProcessBlock(Sha1Context* context) {
    ProcessBlocks(context->hash, context->block, 1);
    context->block_index = 0;
}

// Needs block_index below 64, which Sha1Input ensures by processing a block as soon as it is full;
// otherwise the 0x80 mark would not fit.
void Sha1PadMessage(Sha1Context* context) {
    uint16_t i = context->block_index;
    context->block[i++] = 0x80;
    // With 55 buffered bytes the mark ends at 56 and the length still fits. With 56 it ends at 57,
    // so this block is zero-filled and processed, and the length goes into a second one.
    if (i > kLengthOffset) {
        std::memset(context->block + i, 0, kSha1BlockSize - i);
        Sha1ProcessBlock(context);
        i = 0;
    }
    std::memset(context->block + i, 0, kLengthOffset - i);
    // The high word comes first, as the length is stored big-endian.
    const uint32_t words[2] = {context->length_high, context->length_low};
    for (int k = 0; k < 2; ++k) {
        uint8_t* out = context->block + kLengthOffset + 4 * k;
        out[0] = uint8_t(words[k] >> 24);
        out[1] = uint8_t(words[k] >> 16);
        out[2] = uint8_t(words[k] >> 8);
        out[3] = uint8_t(words[k]);
    }
    Sha1ProcessBlock(context);
}

}  // namespace

// Must be called before the first input, and is the way to reuse a context after a result or an
// error.
int Sha1Reset(Sha1Context* context) {
    if (!context) return kSha1Null;
    std::memcpy(context->hash, kInit, sizeof kInit);
    context->length_low = 0;
    context->length_high = 0;
    context->block_index = 0;
    std::memset(context->block, 0, sizeof context->block);
    context->computed = 0;
    context->corrupted = 0;
    return kSha1Success;
}

int Sha1Input(Sha1Context* context, const void* data, size_t count) {
    // Tested first, so an empty input succeeds even with null pointers or after a result.
    if (count == 0) return kSha1Success;
    if (!context || !data) return kSha1Null;
    if (context->corrupted) return context->corrupted;
    if (context->computed) {
        // The padding has already been mixed into the hash, so more input could not continue the
        // message.
        context->corrupted = kSha1StateError;
        return kSha1StateError;
    }

    // The length in bits must stay within 64 bits; refuse the input whole when it would not.
    const uint64_t have = (uint64_t(context->length_high) << 32) | context->length_low;
    // The first test keeps count * 8 from overflowing, the second keeps the sum from doing so.
    if (count > (UINT64_MAX >> 3) || uint64_t(count) * 8 > UINT64_MAX - have) {
        context->corrupted = kSha1TooLong;
        return kSha1TooLong;
    }
    const uint64_t total = have + uint64_t(count) * 8;
    context->length_low = uint32_t(total);
    context->length_high = uint32_t(total >> 32);

    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Completes a started block first. With 60 bytes buffered and 100 new ones, 4 fill the block,
    // 64 are hashed directly and 32 are kept for later.
    if (context->block_index > 0) {
        size_t take = kSha1BlockSize - context->block_index;
        if (take > count) take = count;
        std::memcpy(context->block + context->block_index, p, take);
        context->block_index = uint16_t(context->block_index + take);
        p += take;
        count -= take;
        if (context->block_index < kSha1BlockSize) return kSha1Success;
        Sha1ProcessBlock(context);
    }
    // Whole blocks straight from the caller's bytes.
    const size_t blocks = count / kSha1BlockSize;
    if (blocks > 0) {
        ProcessBlocks(context->hash, p, blocks);
        p += blocks * kSha1BlockSize;
        count -= blocks * kSha1BlockSize;
    }
    if (count > 0) {
        // The buffer is empty at this point, so the tail goes to its start.
        std::memcpy(context->block, p, count);
        context->block_index = uint16_t(count);
    }
    return kSha1Success;
}

int Sha1Result(Sha1Context* context, uint8_t digest[kSha1DigestSize]) {
    if (!context || !digest) return kSha1Null;
    if (context->corrupted) return context->corrupted;
    // Padding is done once; later calls find the hash finished and return the same digest.
    if (!context->computed) {
        Sha1PadMessage(context);
        // The message is no longer needed; clear it from memory.
        std::memset(context->block, 0, sizeof context->block);
        context->length_low = 0;
        context->length_high = 0;
        context->computed = 1;
    }
    // Writes each word from its highest byte down: digest[5] is hash[1] shifted right by 16.
    for (int i = 0; i < kSha1DigestSize; ++i)
        digest[i] = uint8_t(context->hash[i >> 2] >> (8 * (3 - (i & 3))));
    return kSha1Success;
}

// Changes the routine for the whole process and returns what is now in use, so true requires both
// permission and processor support.
bool Sha1SelectHardware(bool allow) {
    const bool use = allow && HardwareAvailable();
    UseHardware().store(use);
    return use;
}

void Sha1Digest(const void* data, size_t count, uint8_t digest[kSha1DigestSize]) {
    // The context is local, so concurrent calls share nothing but the hardware switch.
    Sha1Context context;
    Sha1Reset(&context);
    Sha1Input(&context, data, count);
    Sha1Result(&context, digest);
}
