/*
 * Checks the 98-byte member record and the 48-byte member info derived from it against bytes
 * placed by hand. Most tests build the same wire sample, decode it into a MemberRecord and then
 * compare fields, encode again or convert with MemberInfoOf. Integers are little-endian while IPv4
 * addresses stay in network order, so the two are written and compared in different ways. The name
 * tests cover a field that is full, with no NUL to end it.
 */
#include "proto/memberrecord.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <vector>

#include "proto/bytes.h"
#include "proto/codec.h"

namespace proto {
namespace {

// A record laid out by hand at the documented offsets, independent of the encoder.
struct WireRecord {
    // Starts as zeros, so whatever a test leaves unset is expected back from the encoder as zero.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemberRecordSize, 0);
    // Writes the low byte first whatever the host's order: 5288 is 0x14A8 and becomes A8 14.
    void Put(size_t offset, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
    }
    // inet_addr already returns network order, so the bytes are copied as they lie in memory and
    // 203 comes first on any host.
    void PutAddress(size_t offset, const char* dotted) {
        uint32_t a = inet_addr(dotted);
        std::memcpy(&bytes[offset], &a, 4);
    }
};

WireRecord SampleWire() {
    WireRecord w;
    w.Put(0, 0x11223344, 4);  // user id
    w.Put(4, 0x55667788, 4);  // room id
    w.PutAddress(8, "203.0.113.5");
    w.Put(12, 5288, 2);
    w.Put(14, 40001, 2);
    w.PutAddress(16, "192.168.1.1");
    w.PutAddress(20, "192.168.1.20");
    w.PutAddress(24, "192.168.1.21");
    w.Put(28, 5289, 2);
    w.Put(30, 5290, 2);
    w.Put(32, 0x47, 4);        // rights
    w.Put(36, 0x40, 4);        // local flags
    w.Put(40, 0x44495658, 4);  // fourcc
    w.Put(44, 320, 2);
    w.Put(46, 240, 2);
    w.Put(48, 24, 2);
    // Five bytes without a NUL; the zero fill behind them ends the name.
    std::memcpy(&w.bytes[kMemberRecordNameOffset], "alice", 5);
    return w;
}

TEST(MemberRecord, DecodesEveryFieldAtItsOffset) {
    WireRecord w = SampleWire();
    // Filling the gap between the video fields and the name shows that the decoder skips it
    // instead of expecting zeros.
    for (size_t i = 50; i < 78; ++i) w.bytes[i] = 0xEE;  // not read
    MemberRecord r;
    ASSERT_TRUE(Decode(w.bytes, r));
    EXPECT_EQ(r.user_id, 0x11223344u);
    EXPECT_EQ(r.room_id, 0x55667788u);
    EXPECT_EQ(r.public_address, inet_addr("203.0.113.5"));
    EXPECT_EQ(r.public_port, 5288);
    EXPECT_EQ(r.alt_public_port, 40001);
    EXPECT_EQ(r.gateway, inet_addr("192.168.1.1"));
    EXPECT_EQ(r.private_address, inet_addr("192.168.1.20"));
    EXPECT_EQ(r.alt_private_address, inet_addr("192.168.1.21"));
    EXPECT_EQ(r.private_port, 5289);
    EXPECT_EQ(r.alt_private_port, 5290);
    EXPECT_EQ(r.rights, 0x47u);
    EXPECT_EQ(r.local_flags, 0x40u);
    EXPECT_EQ(r.video_fourcc, 0x44495658u);
    EXPECT_EQ(r.video_width, 320);
    EXPECT_EQ(r.video_height, 240);
    EXPECT_EQ(r.video_bits, 24);
    EXPECT_EQ(r.Name(), "alice");
    // The inner parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((r.key() == MemberKey{0x11223344, 0x55667788}), true);
}

TEST(MemberRecord, EncodeGivesBackTheWireBytes) {
    WireRecord w = SampleWire();
    MemberRecord r;
    ASSERT_TRUE(Decode(w.bytes, r));
    // Four spare bytes of 0xCC lie behind the record, so a write past its end would change the
    // first of them.
    std::vector<uint8_t> out(kMemberRecordSize + 4, 0xCC);
    ByteWriter writer(out.data(), out.size());
    ASSERT_TRUE(Encode(r, writer));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + kMemberRecordSize), w.bytes);
    EXPECT_EQ(out[kMemberRecordSize], 0xCC);  // nothing written past the record
    EXPECT_FALSE(EncodeInto(r, out.data(), kMemberRecordSize - 1));
}

TEST(MemberRecord, RefusesShortInputAndIgnoresTrailingBytes) {
    WireRecord w = SampleWire();
    MemberRecord r;
    EXPECT_FALSE(Decode(std::span<const uint8_t>(w.bytes).first(kMemberRecordSize - 1), r));
    EXPECT_FALSE(Decode(std::span<const uint8_t>(), r));

    // A reply whose record follows a 4-byte result: one byte short, then whole with extra.
    std::vector<uint8_t> reply(4, 0);
    reply.insert(reply.end(), w.bytes.begin(), w.bytes.end());
    const std::span<const uint8_t> all(reply);
    // The missing byte is present in the buffer, but the span ends before it; the decoder has to
    // go by the span's length.
    EXPECT_FALSE(Decode(all.subspan(4, kMemberRecordSize - 1), r));

    // Growing the vector may move its storage, so the earlier span must not be used after this and
    // a new one is made below.
    reply.insert(reply.end(), {1, 2, 3});
    ASSERT_TRUE(Decode(std::span<const uint8_t>(reply).subspan(4), r));
    EXPECT_EQ(r.Name(), "alice");
}

TEST(MemberRecord, NameNeverRunsPastItsField) {
    WireRecord w = SampleWire();
    std::memset(&w.bytes[kMemberRecordNameOffset], 'x', kMemberNameSize);  // no NUL at all
    std::vector<uint8_t> body = w.bytes;
    body.push_back('y');  // a byte after the field that must not join the name
    MemberRecord r;
    ASSERT_TRUE(Decode(body, r));
    EXPECT_EQ(r.Name(), std::string(kMemberNameSize, 'x'));

    // Going out, the text is cut so that the field ends with NUL.
    std::array<uint8_t, kMemberInfoSize> info{};
    // Reading the name as a C string below relies on the encoder having put a NUL into the field's
    // last byte.
    ASSERT_TRUE(EncodeInto(MemberInfoOf(r), info.data(), info.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[28])),
              std::string(kMemberNameSize - 1, 'x'));

    // The setter keeps 19 characters, leaving one of the 20 for the NUL; here the 19th is the
    // space after "longer".
    r.SetName("a name much longer than twenty");
    EXPECT_EQ(r.Name(), "a name much longer ");
}

TEST(MemberInfo, IsTakenFromTheRecordAtItsOffsets) {
    WireRecord w = SampleWire();
    MemberRecord r;
    ASSERT_TRUE(Decode(w.bytes, r));
    std::array<uint8_t, kMemberInfoSize> b{};
    ASSERT_TRUE(EncodeInto(MemberInfoOf(r, 0), b.data(), b.size()));
    // Fields sit at offsets such as 10 and 18, which are not aligned for 32 bits, so values are
    // put together from single bytes, independent of the host's order.
    auto u32 = [&](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
               uint32_t(b[o + 3]) << 24;
    };
    auto u16 = [&](size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
    EXPECT_EQ(u32(0), 0x11223344u);
    // The info carries the private address, from offset 20 of the record, and not the public one
    // at offset 8.
    EXPECT_EQ(std::memcmp(&b[4], &w.bytes[20], 4), 0);  // private address, network order
    EXPECT_EQ(u16(8), 5289);
    EXPECT_EQ(u32(10), 0x47u);
    EXPECT_EQ(u32(14), 0u);  // state
    EXPECT_EQ(u32(18), 0x44495658u);
    EXPECT_EQ(u16(22), 320);
    EXPECT_EQ(u16(24), 240);
    EXPECT_EQ(u16(26), 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[28])), "alice");

    MemberInfo back;
    ASSERT_TRUE(Decode(b, back));
    EXPECT_EQ(back.user_id, r.user_id);
    EXPECT_EQ(back.private_address, r.private_address);
    EXPECT_EQ(back.video_bits, 24);
    EXPECT_EQ(back.Name(), "alice");
    EXPECT_FALSE(Decode(std::span<const uint8_t>(b).first(kMemberInfoSize - 1), back));
    EXPECT_FALSE(EncodeInto(back, b.data(), kMemberInfoSize - 1));
}

}  // namespace
}  // namespace proto
