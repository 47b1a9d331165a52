/*
 * Checks the wire form of member data and the choice of a peer's address. A record built byte by
 * byte is the reference for decoding and encoding, so a mistake shared by encoder and decoder
 * still shows. The shorter member info is derived from a decoded record and checked at its own
 * offsets. The address cases fill a record directly, learn from a datagram's source and then ask
 * where to send.
 */
#include "relay/memberrecord.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <vector>

#include "common/bytes.h"

namespace {

// A record laid out by hand at the documented offsets, independent of the encoder.
struct WireRecord {
    // Starts as zeros, so bytes that no Put call sets have a known value when the encoder's output
    // is compared.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemberRecordSize, 0);
    // Writes the lowest byte first on any host: Put(0, 0x11223344, 4) stores 44 33 22 11.
    void Put(size_t offset, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
    }
    void PutAddress(size_t offset, const char* dotted) {
        uint32_t a = inet_addr(dotted);
        std::memcpy(&bytes[offset], &a, 4);
    }
};

// Neighbouring fields get different values, such as ports 5289 and 5290, so a swapped pair or a
// wrong offset shows. Bytes 50 to 77 stay zero.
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
    std::memcpy(&w.bytes[kMemberRecordNameOffset], "alice", 5);
    return w;
}

TEST(MemberRecord, DecodesEveryFieldAtItsOffset) {
    WireRecord w = SampleWire();
    // This gap begins right after the two bytes of video_bits at 48. Filling it shows that its
    // content does not leak into a decoded field.
    for (size_t i = 50; i < 78; ++i) w.bytes[i] = 0xEE;  // not read
    MemberRecord r;
    ASSERT_TRUE(DecodeMemberRecord(w.bytes.data(), w.bytes.size(), r));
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
    // The inner parentheses keep the comma in the braces from splitting the macro's arguments, and
    // comparing to a bool needs no == between the macro's own operands of type MemberKey.
    EXPECT_EQ((r.key() == MemberKey{0x11223344, 0x55667788}), true);
}

TEST(MemberRecord, EncodeGivesBackTheWireBytes) {
    WireRecord w = SampleWire();
    MemberRecord r;
    ASSERT_TRUE(DecodeMemberRecord(w.bytes.data(), w.bytes.size(), r));
    // Filled with 0xCC and four bytes too long, so both skipped bytes and writes past the end can
    // be seen.
    std::vector<uint8_t> out(kMemberRecordSize + 4, 0xCC);
    ASSERT_TRUE(EncodeMemberRecord(r, out.data(), out.size()));
    // Covers the gap at 50 to 77 too: the sample has zeros there and out began as 0xCC, so the
    // encoder has to write those bytes and not skip them.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + kMemberRecordSize), w.bytes);
    EXPECT_EQ(out[kMemberRecordSize], 0xCC);  // nothing written past the record
    EXPECT_FALSE(EncodeMemberRecord(r, out.data(), kMemberRecordSize - 1));
}

TEST(MemberRecord, RefusesShortInputAndIgnoresTrailingBytes) {
    WireRecord w = SampleWire();
    MemberRecord r;
    EXPECT_FALSE(DecodeMemberRecord(w.bytes.data(), kMemberRecordSize - 1, r));
    // A null pointer with length zero has to fail on the length before anything is read.
    EXPECT_FALSE(DecodeMemberRecord(nullptr, 0, r));

    // A reply whose record follows a 4-byte result: one byte short, then whole with extra.
    std::vector<uint8_t> reply(4, 0);
    reply.insert(reply.end(), w.bytes.begin(), w.bytes.end());
    // The vector holds the whole record, but the reader is told one byte less, so the limit comes
    // from the given length.
    ByteReader short_reader(reply.data(), reply.size() - 1);
    short_reader.U32();
    EXPECT_FALSE(ReadMemberRecord(short_reader, r));
    // The reader itself is marked as failed too, so a caller may check ok() after a series of
    // reads.
    EXPECT_FALSE(short_reader.ok());

    reply.insert(reply.end(), {1, 2, 3});
    ByteReader reader(reply.data(), reply.size());
    reader.U32();
    ASSERT_TRUE(ReadMemberRecord(reader, r));
    // Reading stops right after the record and leaves the 3 extra bytes for whatever reads next.
    EXPECT_EQ(reader.pos(), 4 + kMemberRecordSize);
    EXPECT_EQ(r.Name(), "alice");
}

TEST(MemberRecord, NameNeverRunsPastItsField) {
    WireRecord w = SampleWire();
    std::memset(&w.bytes[kMemberRecordNameOffset], 'x', kMemberNameSize);  // no NUL at all
    std::vector<uint8_t> body = w.bytes;
    body.push_back('y');  // a byte after the field that must not join the name
    MemberRecord r;
    ASSERT_TRUE(DecodeMemberRecord(body.data(), body.size(), r));
    // Decoding keeps all the characters of a full field; the length limit ends the name here, as
    // there is no NUL to do it.
    EXPECT_EQ(r.Name(), std::string(kMemberNameSize, 'x'));

    // Going out, the text is cut so that the field ends with NUL.
    std::array<uint8_t, kMemberInfoSize> info{};
    ASSERT_TRUE(EncodeMemberInfo(MemberInfoOf(r), info.data(), info.size()));
    // Reading this as a C string relies on the NUL in the field's last byte, which costs one
    // character compared with the decoded name.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[28])),
              std::string(kMemberNameSize - 1, 'x'));

    r.SetName("a name much longer than twenty");
    // 19 characters are kept, including the space after "longer".
    EXPECT_EQ(r.Name(), "a name much longer ");
}

TEST(MemberInfo, IsTakenFromTheRecordAtItsOffsets) {
    WireRecord w = SampleWire();
    MemberRecord r;
    ASSERT_TRUE(DecodeMemberRecord(w.bytes.data(), w.bytes.size(), r));
    std::array<uint8_t, kMemberInfoSize> b{};
    ASSERT_TRUE(EncodeMemberInfo(MemberInfoOf(r, 0), b.data(), b.size()));
    // Puts the value together from single bytes, lowest first, because fields at offsets such as
    // 10 and 14 are packed and not aligned for a direct 32-bit read.
    auto u32 = [&](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
               uint32_t(b[o + 3]) << 24;
    };
    auto u16 = [&](size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
    EXPECT_EQ(u32(0), 0x11223344u);
    // Offset 20 in the record is the private address, not the alternative one at 24.
    EXPECT_EQ(std::memcmp(&b[4], &w.bytes[20], 4), 0);  // private address, network order
    EXPECT_EQ(u16(8), 5289);
    EXPECT_EQ(u32(10), 0x47u);
    EXPECT_EQ(u32(14), 0u);  // state
    EXPECT_EQ(u32(18), 0x44495658u);
    EXPECT_EQ(u16(22), 320);
    EXPECT_EQ(u16(24), 240);
    EXPECT_EQ(u16(26), 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[28])), "alice");

    // The way back is checked on fields from the start, middle and end of the layout.
    MemberInfo back;
    ASSERT_TRUE(DecodeMemberInfo(b.data(), b.size(), back));
    EXPECT_EQ(back.user_id, r.user_id);
    EXPECT_EQ(back.private_address, r.private_address);
    EXPECT_EQ(back.video_bits, 24);
    EXPECT_EQ(back.Name(), "alice");
    // Both directions refuse a buffer one byte too small.
    EXPECT_FALSE(DecodeMemberInfo(b.data(), kMemberInfoSize - 1, back));
    EXPECT_FALSE(EncodeMemberInfo(back, b.data(), kMemberInfoSize - 1));
}

// Addresses of the cases below: own public 1.1.1.1; member public 2.2.2.2 (another NAT) or
// 1.1.1.1 (same NAT); private 10.0.0.5:5288.
struct AddressCase {
    const char* name;
    const char* member_public;
    // 0 means that no mapped port is known yet.
    uint16_t alt_public_port;
    const char* alt_private;  // "" = none
    uint16_t alt_private_port;
    const char* source;  // the datagram's source, then what is learned
    uint16_t source_port;
    // True when the source adds something new to the record.
    bool learned;
    const char* send_to;
    uint16_t send_port;
};

const AddressCase kAddressCases[] = {
    {"other NAT, reported port", "2.2.2.2", 0, "", 0, "2.2.2.2", 5288, false, "2.2.2.2", 5288},
    {"other NAT, mapped port", "2.2.2.2", 0, "", 0, "2.2.2.2", 40001, true, "2.2.2.2", 40001},
    {"other NAT, known mapping", "2.2.2.2", 40001, "", 0, "2.2.2.2", 40001, false, "2.2.2.2",
     40001},
    {"other NAT, new mapping", "2.2.2.2", 40001, "", 0, "2.2.2.2", 40002, true, "2.2.2.2", 40002},
    {"same NAT, private source", "1.1.1.1", 0, "", 0, "10.0.0.5", 5288, false, "10.0.0.5", 5288},
    {"same NAT, other address", "1.1.1.1", 0, "", 0, "10.0.1.9", 5288, true, "10.0.1.9", 5288},
    {"same NAT, other port", "1.1.1.1", 0, "", 0, "10.0.0.5", 6000, true, "10.0.0.5", 6000},
    {"same NAT, known pair", "1.1.1.1", 0, "10.0.1.9", 7000, "10.0.1.9", 7000, false, "10.0.1.9",
     7000},
};

TEST(MemberAddress, LearnsFromTheSourceAndSendsToTheLearnedPair) {
    for (const AddressCase& c : kAddressCases) {
        SCOPED_TRACE(c.name);
        // Value-initialised, so fields that the cases do not set are zero and cannot vary between
        // rows.
        MemberRecord r{};
        r.public_address = inet_addr(c.member_public);
        r.public_port = 5288;
        r.alt_public_port = c.alt_public_port;
        r.private_address = inet_addr("10.0.0.5");
        r.private_port = 5288;
        r.alt_private_address = *c.alt_private ? inet_addr(c.alt_private) : 0;
        r.alt_private_port = c.alt_private_port;
        uint32_t own = inet_addr("1.1.1.1");
        EXPECT_EQ(LearnPeerSource(r, own, inet_addr(c.source), c.source_port), c.learned);
        // Reads the record as the call above left it, so each row checks both the return value and
        // the stored result.
        EXPECT_EQ(MemberSendAddress(r, own), (MemberAddress{inet_addr(c.send_to), c.send_port}));
    }
}

}  // namespace
