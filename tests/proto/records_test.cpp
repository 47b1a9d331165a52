// Every wire record against bytes laid out from its field table (never by an encoder of the
// project): the encoder writes exactly those bytes, the decoder takes them back, a longer body
// is read the same, and a body one byte short of the fixed part or above the link's frame
// limit is refused.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/fileid.h"
#include "proto/locallink.h"
#include "proto/memberrecord.h"
#include "proto/messages.h"
#include "proto/packetheader.h"
#include "proto/peerheader.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "tests/support/bytebuilder.h"

namespace {

using namespace proto;
using testsupport::B;
using testsupport::Bytes;
using testsupport::Ip;

// Marks rows without a body limit of their own; the limit test skips them.
constexpr size_t kNoLimit = 0;

// All sixteen bytes differ, so a key that is shifted or reordered does not match.
const std::array<uint8_t, 16> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Its length, 5, is the count expected in the video and voice rows.
const Bytes kPayload = {9, 8, 7, 6, 5};

FileId SampleFile() {
    FileId f;
    f.size = 0x0102030405060708ull;
    for (size_t i = 0; i < kFingerprintSize; ++i) f.fingerprint[i] = uint8_t(0xA0 + i);
    return f;
}
// Appends the 28 bytes that match SampleFile, 8 of size and 20 of fingerprint, and returns the
// same builder so that a chain can go on. The parameter is a non-const reference, so callers need
// a named builder and not a temporary.
B& FileIdBytes(B& b) {
    b.u64(0x0102030405060708ull);
    for (size_t i = 0; i < kFingerprintSize; ++i) b.u8(uint8_t(0xA0 + i));
    return b;
}

MemberRecord SampleMember() {
    MemberRecord r{};
    r.user_id = 0x11223344;
    r.room_id = 0x55667788;
    r.public_address = Ip("203.0.113.5");
    r.public_port = 5288;
    r.alt_public_port = 40001;
    r.gateway = Ip("192.168.1.1");
    r.private_address = Ip("192.168.1.20");
    r.alt_private_address = Ip("192.168.1.21");
    r.private_port = 5289;
    r.alt_private_port = 5290;
    r.rights = 0x47;
    r.local_flags = 0x40;
    r.video_fourcc = 0x44495658;
    r.video_width = 320;
    r.video_height = 240;
    r.video_bits = 24;
    r.SetName("alice");
    return r;
}
// The fields up to the video depth take 50 bytes; with 28 zeros and the 20-byte name this makes
// the 98 of a member record.
B MemberBytes() {
    B b;
    b.u32(0x11223344).u32(0x55667788).ip("203.0.113.5").u16(5288).u16(40001);
    b.ip("192.168.1.1").ip("192.168.1.20").ip("192.168.1.21").u16(5289).u16(5290);
    b.u32(0x47).u32(0x40).u32(0x44495658).u16(320).u16(240).u16(24);
    b.zeros(28).text("alice", 20);
    return b;
}

// One record: its sample, the bytes of its field table, its fixed part and its link's limit.
struct Row {
    std::string name;
    // Written from the field table by hand, so it does not follow an encoder that changes.
    Bytes golden;
    // One byte less than this is refused whatever the content. It can be smaller than the sample's
    // own size, since counted or conditional parts are not included.
    size_t fixed;
    // Largest body the decoder takes, or kNoLimit.
    size_t limit;
    bool rest = false;  // the last field is the rest of the body, however long
    std::function<Bytes()> encode;
    // Decodes and encodes again; nullopt when the decoder refuses.
    std::function<std::optional<Bytes>(std::span<const uint8_t>)> again;
};

// Hides the record type behind two functions, so rows of different records fit in one vector. The
// sample is captured by value and outlives the call; the decoding side needs only the type.
template <class R>
Row Case(std::string name, R sample, Bytes golden, size_t fixed, size_t limit = kMaxPacketBody) {
    return Row{std::move(name),
               std::move(golden),
               fixed,
               limit,
               false,
               [sample] { return ToBytes(sample); },
               [](std::span<const uint8_t> body) -> std::optional<Bytes> {
                   // Value-initialised, so a field the decoder leaves out goes back out as its
                   // default and not as leftover memory.
                   R r{};
                   // A refusal has to stay apart from an empty body, because ToBytes returns empty
                   // bytes when encoding is refused.
                   if (!Decode(body, r)) return std::nullopt;
                   return ToBytes(r);
               }};
}

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const std::string path = "C:/files/deck.swf";

    // ---- frame headers and shared parts
    rows.push_back(Case("PacketHeader", PacketHeader{1002, 0x01020304},
                        B().u16(0).u16(1002).u32(0x01020304), 8, kNoLimit));
    // The first word is big-endian, unlike the 16-bit number right behind it.
    rows.push_back(Case("PeerHeader", proto::PeerHeader{0x01020304, 1015},
                        B().u32be(0x01020304).u16(1015).u8(0).u8(16), 8, kNoLimit));
    {
        B b;
        rows.push_back(Case("FileId", SampleFile(), FileIdBytes(b), kFileIdSize, kNoLimit));
    }
    rows.push_back(Case("MemberRecord", SampleMember(), MemberBytes(), 98));
    // The 3 is the state handed to MemberInfoOf; it comes out as the fourth field, after the
    // rights.
    rows.push_back(Case("MemberInfo", MemberInfoOf(SampleMember(), 3),
                        B().u32(0x11223344)
                            .ip("192.168.1.20")
                            .u16(5289)
                            .u32(0x47)
                            .u32(3)
                            .u32(0x44495658)
                            .u16(320)
                            .u16(240)
                            .u16(24)
                            .text("alice", 20),
                        48));
    rows.push_back(Case("MemberKey", MemberKey{7, 200}, B().u32(7).u32(200), 8));

    // ---- local link
    {
        // The 58 bytes include four zeros between the key and the time stamp that belong to no
        // member set here. They put the time stamp at offset 36, which is not a multiple of eight.
        LoginRequest m;
        m.flags = kLoginFlagReconnect;
        m.app_type = 2;
        m.user_id = 77;
        m.room_id = 100;
        std::copy(kKey.begin(), kKey.end(), m.key.begin());
        m.time_stamp = 0x1122334455667788ull;
        m.window = 0x00010203;
        m.server_address = Ip("192.0.2.10");
        m.server_port = 7000;
        m.transfer_mode = 1;
        rows.push_back(Case("LoginRequest", m,
                            B().u32(4)
                                .u32(2)
                                .u32(77)
                                .u32(100)
                                .bytes(kKey)
                                .zeros(4)
                                .u64(0x1122334455667788ull)
                                .u32(0x00010203)
                                .ip("192.0.2.10")
                                .u16(7000)
                                .u32(1),
                            58));
    }
    {
        // The count is 3 for "hi" because it includes the NUL, and one more zero closes the body:
        // 69 + 3 = 72 bytes. The bold and italic bits combine to 3 in the style.
        ChatMessage m;
        m.sender = 5;
        m.room_id = 200;
        m.target = 9;
        m.private_flag = 1;
        m.font_face = "Sans";
        m.style = kChatBold | kChatItalic;
        m.height = 200;
        m.colour = 0x0000FF;
        m.text = "hi";
        rows.push_back(Case("ChatMessage", m,
                            B().u32(5)
                                .u32(200)
                                .u32(9)
                                .u16(0)
                                .u16(1)
                                .zeros(16)
                                .text("Sans", 24)
                                .u16(3)
                                .u16(200)
                                .u32(0xFF)
                                .u32(3)
                                .text("hi", 3)
                                .u8(0),
                            68));
    }
    rows.push_back(Case("WhiteboardOp", WhiteboardOp{5, WhiteboardOperation::kDraw, kPayload},
                        B().u32(5).u8(0).bytes(kPayload), 5));
    // Has to follow its push_back directly, since back() is whichever row was added last. This
    // record has no count, so bytes added to the body become part of its payload.
    rows.back().rest = true;
    rows.push_back(Case("VideoFrame", VideoFrame{5, 200, 230400, kVideoKeyFrame, kPayload},
                        B().u32(5).u32(200).u32(5).u32(230400).u32(1).bytes(kPayload), 20));
    rows.push_back(Case("VideoStreamInfo", VideoStreamInfo{5, 200, 0x44495658, 320, 240, 24},
                        B().u32(5).u32(200).u32(0x44495658).u16(320).u16(240).u16(24), 18));
    // Only the first word comes from the sample; the other 16 bytes are what the record sends when
    // nothing else is set, so a changed default shows here.
    rows.push_back(Case("MicOpenRequest", MicOpenRequest{1},
                        B().u32(1).u32(30).u32(8).u32(8000).u16(16).u16(2), 20));
    rows.push_back(
        Case("DocViewSync", DocViewSync{DocViewKind::kZoom, 150}, B().u32(2).u32(150), 8));
    // The count includes the NUL: 17 characters give 18, and the body is 22 bytes long, of which
    // only the count is fixed.
    rows.push_back(Case("DocSharePath", DocSharePath{path},
                        B().u32(uint32_t(path.size() + 1)).text(path, path.size() + 1), 4));
    rows.push_back(Case("SpeakerVolume", SpeakerVolume{1, 80}, B().u32(1).u32(80), 8));
    rows.push_back(Case("ViewControl", ViewControl{ViewKind::kViewPage, 2}, B().u8(3).u8(2), 2));
    rows.push_back(Case("WatchVideoRequest", WatchVideoRequest{7, WatchRequest::kStart},
                        B().u32(7).u16(1), 6));
    rows.push_back(Case("SpeakControl",
                        SpeakControl{7, 200, SpeakGrant::kGrant, SpeakReason::kTeacherChoice},
                        B().u32(7).u32(200).u16(1).u16(1), 12));
    rows.push_back(
        Case("RemovePeerRequest", RemovePeerRequest{1, {7, 200}}, B().u32(1).u32(7).u32(200), 12));
    // The sample gives two values; the closing 1 comes from the record itself.
    rows.push_back(Case("UserLeave", UserLeave{7, 5}, B().u32(7).u32(5).u32(1), 12));
    rows.push_back(Case("RelayNotice", RelayNotice{"OnNewUserEnter add_user failed"},
                        B().u32(31).text("OnNewUserEnter add_user failed", 31), 4));
    rows.push_back(Case("SpeakingState", SpeakingState{7, 1, SpeakingChange::kStopped},
                        B().u32(7).u8(1).u8(1), 6));
    rows.push_back(Case("WatcherState", WatcherState{Watchers::kFirst}, B().u16(1), 2));
    // The operation is written as its wire number, 21 for a grant, and not as a position in the
    // enumeration.
    rows.push_back(Case("RightsChange",
                        RightsChange{7, 200, kRightSpeak, RightsOperation::kGrant, 1},
                        B().u32(7).u32(200).u32(4).u16(21).u16(1), 16));
    rows.push_back(Case("LoginResult", LoginResult{0, 95, "Teacher One", 80},
                        B().u32(0).u32(95).text("Teacher One", 20).u32(80), 32));
    rows.push_back(Case("Word", Word{0xA1B2C3D4}, B().u32(0xA1B2C3D4), 4));

    // ---- room server link
    {
        // Three flags combine to 14; the reconnect flag alone is 4, as in the LoginRequest row, so
        // the other two add 10.
        ServerLoginRequest m;
        m.flags = kLoginFlagReconnect | kLoginFlagDialup | kLoginFlagTransferMode;
        m.app_type = 2;
        m.gateway = Ip("192.168.1.1");
        m.private_address = Ip("192.168.1.20");
        m.udp_port = 5288;
        m.user_id = 77;
        std::copy(kKey.begin(), kKey.end(), m.key.begin());
        m.room_id = 100;
        m.time_stamp = 0x1122334455667788ull;
        m.os_major = 6;
        m.os_minor = 1;
        m.os_build = 7601;
        m.os_platform = 2;
        // The text field starts at offset 66 and is 36 bytes wide, which ends the record at 102.
        m.service_pack = "Service Pack 1";
        rows.push_back(Case("ServerLoginRequest", m,
                            B().u32(14)
                                .u32(2)
                                .ip("192.168.1.1")
                                .ip("192.168.1.20")
                                .u16(5288)
                                .u32(77)
                                .bytes(kKey)
                                .zeros(4)
                                .u32(100)
                                .u64(0x1122334455667788ull)
                                .u16(6)
                                .u16(1)
                                .u32(7601)
                                .u32(2)
                                .text("Service Pack 1", 36),
                            102));
    }
    // Six zero bytes separate the second word from the name. 0xFFD8 has its top bit set, so the
    // row also shows that such a 16-bit value comes through unchanged.
    rows.push_back(
        Case("ServerLoginReply",
             ServerLoginReply{0, 95, "Teacher One", {8000, 20, 10, 12, 24000, 12, 0xFFD8, 15}},
             B().u32(0)
                 .u32(95)
                 .zeros(6)
                 .text("Teacher One", 20)
                 .u16(8000)
                 .u16(20)
                 .u16(10)
                 .u16(12)
                 .u16(24000)
                 .u16(12)
                 .u16(0xFFD8)
                 .u16(15),
             50));
    {
        B b;
        // The document flag makes the 28-byte file id part of the body, 38 bytes in all. The fixed
        // part stays 10, because without the flag the id is absent.
        b.zeros(4).u32(kRoomFlagDocument | kRoomFlagVideoViaServer).u16(40000);
        rows.push_back(Case(
            "RoomInfo", RoomInfo{kRoomFlagDocument | kRoomFlagVideoViaServer, 40000, SampleFile()},
            FileIdBytes(b), 10));
    }
    rows.push_back(Case("VoiceData", VoiceData{7, 200, 42, kPayload},
                        B().u32(7).u32(200).u32(42).u16(5).bytes(kPayload), 14));
    rows.push_back(
        Case("DocShareState", DocShareState{200, ShareState::kStarted}, B().u32(200).u16(1), 6));
    // The word 4 before the switch is not in the sample; the encoder has to supply it.
    rows.push_back(
        Case("MicState", MicState{7, 200, MicSwitch::kOff}, B().u32(7).u32(200).u32(4).u16(2), 14));
    rows.push_back(
        Case("WatchVideo", WatchVideo{2, 5, WatchAction::kStop}, B().u32(2).u32(5).u16(2), 10));
    // Fixed at 4 although the sample takes 102 bytes: a reply with a failure carries its result
    // and no member.
    rows.push_back(Case("AddPeerReply", AddPeerReply{0, SampleMember()},
                        B().u32(0).bytes(MemberBytes().v), 4));
    rows.push_back(Case("AddressInfo",
                        AddressInfo{7, 200, AddressKind::kUpdate, Ip("203.0.113.5"), 40001},
                        B().u32(7).u32(200).u32(3).ip("203.0.113.5").u16(40001), 18));
    {
        B b;
        // This leading 1 has no counterpart in the sample. With it the fixed part is 4 + 28 + 4 =
        // 36, and the path's bytes follow.
        b.u32(1);
        FileIdBytes(b).u32(uint32_t(path.size() + 1)).text(path, path.size() + 1);
        rows.push_back(Case("FileOffer", FileOffer{SampleFile(), path}, b, 36));
    }
    {
        B b;
        b.u32(2);
        rows.push_back(Case("WordAndFile", WordAndFile{2, SampleFile()}, FileIdBytes(b), 32));
    }
    {
        B b;
        b.u32(16384).u32(8192);
        rows.push_back(Case("FileDownloadNext", FileDownloadNext{16384, 8192, SampleFile()},
                            FileIdBytes(b), 36));
    }

    // ---- UDP peer link
    rows.push_back(Case("AddressRegister", AddressRegister{7, 200}, B().u32(7).u32(200).u32(0), 12,
                        kMaxPeerBody));
    // Rows of this link pass kMaxPeerBody, because the default limit of Case belongs to the other
    // links.
    rows.push_back(
        Case("PunchRequest", PunchRequest{7, 200, Ip("192.168.1.1"), Ip("203.0.113.5"), 40001},
             B().u32(7).u32(200).ip("192.168.1.1").ip("203.0.113.5").u16(40001), 18, kMaxPeerBody));
    rows.push_back(Case("ProbeRequest", ProbeRequest{0xC0FFEE, Ip("198.51.100.1"), 5288},
                        B().u32(0xC0FFEE).ip("198.51.100.1").u16(5288), 10, kMaxPeerBody));
    rows.push_back(Case("ProbeReply", ProbeReply{7, 200, Ip("10.0.0.5"), 5288},
                        B().u32(7).u32(200).ip("10.0.0.5").u16(5288), 14, kMaxPeerBody));
    // The report is two words followed by a whole probe request, so 8 + 10 gives 18.
    rows.push_back(Case("ProbeReport", ProbeReport{7, 200, {0xC0FFEE, Ip("198.51.100.1"), 5288}},
                        B().u32(7).u32(200).u32(0xC0FFEE).ip("198.51.100.1").u16(5288), 18,
                        kMaxPeerBody));
    rows.push_back(Case("HelloRequest", HelloRequest{7, Ip("198.51.100.1"), 40001},
                        B().u32(7).ip("198.51.100.1").u16(40001), 10, kMaxPeerBody));
    return rows;
}

// Both checks are needed: a decoder and encoder that share one misplaced field still agree in a
// round trip, but not with the golden bytes.
TEST(ProtoRecords, EncodeToTheirFieldTablesAndDecodeBack) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.encode(), row.golden);
        EXPECT_EQ(row.again(row.golden), row.golden);
    }
}

TEST(ProtoRecords, LongerBodiesAreReadTheSameAndShortOnesRefused) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        Bytes longer = B().bytes(row.golden).fill(7, 0xEE);
        // For most rows the seven extra bytes must vanish on encoding. WhiteboardOp keeps them, so
        // its 10 bytes come back as 17.
        EXPECT_EQ(row.again(longer), row.rest ? longer : row.golden);
        // Stops the test before the iterator below could run past the end of the golden bytes.
        ASSERT_GE(row.golden.size(), row.fixed);
        Bytes shorter(row.golden.begin(), row.golden.begin() + row.fixed - 1);
        EXPECT_EQ(row.again(shorter), std::nullopt);
        // Every row has a fixed part, so an empty body is refused throughout.
        EXPECT_EQ(row.again({}), std::nullopt);
    }
}

TEST(ProtoRecords, BodiesAboveTheLinkLimitAreRefused) {
    for (const Row& row : Rows()) {
        if (row.limit == kNoLimit) continue;
        SCOPED_TRACE(row.name);
        // The golden bytes must fit the limit, or this unsigned difference would wrap to a huge
        // fill.
        Bytes at_limit = B().bytes(row.golden).zeros(row.limit - row.golden.size());
        EXPECT_EQ(row.again(at_limit), row.rest ? at_limit : row.golden);
        // One byte past the limit; at the limit itself the same body was still accepted.
        at_limit.push_back(0);
        EXPECT_EQ(row.again(at_limit), std::nullopt);
    }
}

// ---- counted parts

// A body whose count field at `at` (`width` bytes, the rest after the fixed part) is set to n.
struct Counted {
    std::string name;
    // Counts the bytes outside the counted part, including any that follow it. That is why
    // ChatMessage has 69 here: 68 before the text and its closing zero after it.
    size_t fixed;
    size_t at;
    int width;  // 2 (signed) or 4
    std::function<bool(std::span<const uint8_t>)> decode;
};

// Keeps only whether decoding succeeds, which is all the count test asks for.
template <class R>
Counted Count(std::string name, size_t fixed, size_t at, int width) {
    return Counted{std::move(name), fixed, at, width, [](std::span<const uint8_t> b) {
                       R r{};
                       return Decode(b, r);
                   }};
}

TEST(ProtoRecords, CountsThatReachPastTheBodyAreRefused) {
    const Counted rows[] = {
        Count<ChatMessage>("ChatMessage", 69, 64, 4), Count<VideoFrame>("VideoFrame", 20, 8, 4),
        Count<VoiceData>("VoiceData", 14, 12, 2),     Count<DocSharePath>("DocSharePath", 4, 0, 4),
        Count<RelayNotice>("RelayNotice", 4, 0, 4),   Count<FileOffer>("FileOffer", 36, 32, 4),
    };
    for (const Counted& row : rows) {
        SCOPED_TRACE(row.name);
        // Builds a zeroed body with `after` bytes beyond the fixed part and writes n into the
        // count, low byte first, so count and real length can disagree.
        auto body = [&](uint64_t n, size_t after) {
            Bytes b(row.fixed + after, 0);
            for (int i = 0; i < row.width; ++i) b[row.at + i] = uint8_t(n >> (8 * i));
            return b;
        };
        EXPECT_TRUE(row.decode(body(10, 10)));  // exactly the counted bytes (zeros end paths)
        EXPECT_TRUE(row.decode(body(10, 12)));  // more after them
        EXPECT_FALSE(row.decode(body(10, 9)));  // one short
        // Added to a fixed part of 36 in 32 bits, 0xFFFFFFFF wraps to 35 and would seem to fit. In
        // two signed bytes 0xFFFF is -1, which a plain upper bound would let through.
        EXPECT_FALSE(row.decode(body(row.width == 2 ? 0xFFFF : 0xFFFFFFFF, 10)));  // wraps
        // 0x8000 is the lowest signed 16-bit value, and 36 + 0xFFFFFFF0 wraps to 20 in 32 bits.
        EXPECT_FALSE(row.decode(body(row.width == 2 ? 0x8000 : 0xFFFFFFF0, 10)));
    }
}

TEST(ProtoRecords, ChatTextKeepsItsCountedBytesAndNeedsTheClosingZero) {
    // 68 + L bytes (the room server link's minimum) are not enough for a client: 69 + L.
    Bytes body = B().zeros(64).u32(6).text("hello", 6);
    ChatMessage m;
    // The body has 68 + 6 = 74 bytes; the zero appended next makes the 75 that are needed.
    EXPECT_FALSE(Decode(body, m));
    body.push_back(0);
    ASSERT_TRUE(Decode(body, m));
    EXPECT_EQ(m.text, "hello");
    EXPECT_EQ(m.target, 0u);
    // A count of 0 is an empty text; zero bytes inside the count (face markers) stay.
    body = B().zeros(64).u32(0).u8(0);
    ASSERT_TRUE(Decode(body, m));
    EXPECT_EQ(m.text, "");
    // The count of 6 covers both NULs. Only the last one is dropped, which leaves five bytes with
    // a zero in the middle.
    body = B().zeros(64).u32(6).text("ab", 3).text("cd", 3).u8(0);
    ASSERT_TRUE(Decode(body, m));
    // The explicit length is needed, as the literal alone would end at its first zero.
    EXPECT_EQ(m.text, std::string("ab\0cd", 5));
    // What goes out is always 69 + L bytes.
    m.text = "hello";
    EXPECT_EQ(ToBytes(m).size(), 69u + 6u);
}

TEST(ProtoRecords, RoomInfoCarriesItsFileIdOnlyWithTheDocumentFlag) {
    RoomInfo info;
    Bytes body = B().zeros(4).u32(kRoomFlagVideoViaServer).u16(7000);
    ASSERT_TRUE(Decode(body, info));
    EXPECT_EQ(info.udp_port, 7000);
    // Ten bytes are enough without the document flag, and the file id stays at its default.
    EXPECT_EQ(info.document, FileId{});
    // With the flag set the id needs 28 bytes, so 27 leave the body one short.
    body = B().zeros(4).u32(kRoomFlagDocument).u16(7000).zeros(27);
    EXPECT_FALSE(Decode(body, info));
}

TEST(ProtoRecords, AddPeerReplyHoldsAMemberOnlyWhenItSucceeded) {
    AddPeerReply reply;
    Bytes body = B().u32(0).bytes(MemberBytes().v);
    // The result is 0, so the member must be there in full; 97 of its 98 bytes are not enough.
    body.pop_back();
    EXPECT_FALSE(Decode(body, reply));
    ASSERT_TRUE(Decode(B().u32(3).v, reply));
    EXPECT_EQ(reply.result, 3u);
    // The record still has a member in memory, but encoding leaves it out when the result is not
    // 0.
    EXPECT_EQ(ToBytes(reply), B().u32(3).v);
}

TEST(ProtoRecords, PathsNeedTheirNulAndAnyLength) {
    DocSharePath p;
    // Even an empty path needs its NUL, so the smallest usable count is 1.
    EXPECT_FALSE(Decode(B().u32(0).v, p));
    EXPECT_FALSE(Decode(B().u32(5).text("a.swf", 5).v, p));  // no NUL inside the count
    // The count covers "ab", NUL, "c", NUL. The path ends at the first NUL and the counted bytes
    // behind it are dropped.
    ASSERT_TRUE(Decode(B().u32(5).text("ab", 3).u8('c').u8(0).v, p));
    EXPECT_EQ(p.path, "ab");
    // A path that would end early on the other side does not go out.
    EXPECT_TRUE(ToBytes(DocSharePath{std::string("a\0b", 3)}).empty());
}

TEST(ProtoRecords, TextsAreCutToTheirFields) {
    // Names keep room for their NUL going out; a full field without one is read whole.
    LoginResult result{0, 0, std::string(25, 'n'), 0};
    // Of 25 characters 19 go out, and the twentieth byte is the NUL.
    Bytes body = ToBytes(result);
    EXPECT_EQ(body, B().u32(0).u32(0).text(std::string(19, 'n'), 20).u32(0).v);

    Bytes member = MemberBytes();
    // The name begins at 78, after the 50 bytes of fields and the gap of 28.
    std::fill(member.begin() + 78, member.end(), 'x');
    MemberRecord r;
    ASSERT_TRUE(Decode(member, r));
    EXPECT_EQ(r.Name(), std::string(20, 'x'));
    Bytes cut = member;
    std::fill(cut.begin() + 78, cut.end(), 0);
    std::fill(cut.begin() + 78, cut.begin() + 97, 'x');
    // A full 20-character name does not survive a round trip: it is read whole, but the encoder
    // turns the last byte into NUL.
    EXPECT_EQ(ToBytes(r), cut);

    // The service pack fills its field without a terminator.
    ServerLoginRequest login;
    login.service_pack = std::string(40, 'S');
    body = ToBytes(login);
    // 66 and 101 are the first and last bytes of the text field. With no NUL in it, the decoder
    // has to stop at 36 characters by the field's width.
    EXPECT_EQ(body[66], 'S');
    EXPECT_EQ(body[101], 'S');
    ServerLoginRequest back;
    ASSERT_TRUE(Decode(body, back));
    EXPECT_EQ(back.service_pack, std::string(36, 'S'));

    RelayNotice notice{std::string(300, 't')};
    // The notice is limited to 260 counted bytes, so 300 characters become 259 and a NUL, and the
    // count is lowered to match.
    body = ToBytes(notice);
    EXPECT_EQ(body, B().u32(260).text(std::string(259, 't'), 260).v);
}

TEST(ProtoRecords, EncodersRefuseWhatCannotTravel) {
    ChatMessage chat;
    // The text alone fills a whole body, so with the other fields the message exceeds the limit
    // and ToBytes returns nothing.
    chat.text.assign(kMaxPacketBody, 'x');
    EXPECT_TRUE(ToBytes(chat).empty());
    Bytes frames(kVoiceMaxFrames + 1);
    EXPECT_TRUE(ToBytes(VoiceData{1, 2, 3, frames}).empty());
    // Removing one byte reaches the largest accepted payload, so the two checks pin the boundary
    // from both sides.
    frames.pop_back();
    EXPECT_EQ(ToBytes(VoiceData{1, 2, 3, frames}).size(), 14u + kVoiceMaxFrames);
    // EncodeInto takes exactly the record's size.
    uint8_t out[kViewControlSize + 1];
    // A buffer one byte too large is refused as well, so callers must pass the record's size and
    // not that of a roomier buffer.
    EXPECT_FALSE(EncodeInto(ViewControl{}, out, sizeof out));
    EXPECT_TRUE(EncodeInto(ViewControl{ViewKind::kTeacherControl, 2}, out, kViewControlSize));
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 2);
}

// ---- message numbers

TEST(ProtoMessages, NumbersAreUniqueOnEachLinkAndDirection) {
    // A set drops repeats, so the sizes match only when no number occurs twice. Each list is
    // checked alone, because a number may be used on two links, as kRoomInfo is.
    auto unique = [](const auto& list) {
        return std::set<uint16_t>(list.begin(), list.end()).size() == list.size();
    };
    EXPECT_TRUE(unique(local_in::kAll));
    EXPECT_TRUE(unique(local_out::kAll));
    EXPECT_TRUE(unique(server::kToRelay));
    // Replies carry their request's number plus 1000.
    EXPECT_EQ(server::kServerLoginReply, server::kServerLoginRequest + 1000);
    EXPECT_EQ(server::kLeaveRoomReply, server::kLeaveRoom + 1000);
    EXPECT_EQ(server::kFileOfferReply, server::kFileOffer + 1000);
    EXPECT_EQ(server::kAddPeerReply, server::kAddPeerRelay + 1000);
    // The room information reaches the room client under the server's number.
    EXPECT_EQ(local_out::kRoomInfo, server::kRoomInfo);
}

}  // namespace
