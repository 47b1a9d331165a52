// The room server's codecs: every record survives a round trip field by field, and every decoder
// refuses a body one byte short of its fixed part.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "proto/bytes.h"
#include "testbed/roomserver/protocol.h"

using namespace roomserver;

namespace {

// Every byte of the size differs and the fingerprint counts up from 0xA0, so a swapped, shifted or
// dropped byte shows up as a mismatch after decoding.
FileId SampleFile() {
    FileId f;
    f.size = 0x0102030405060708ull;
    for (size_t i = 0; i < proto::kFingerprintSize; ++i) f.fingerprint[i] = static_cast<uint8_t>(0xA0 + i);
    return f;
}

// Checks the encoder against fixed offsets first, and only then decodes. A round trip alone would
// still pass if Encode and Decode shared the same wrong layout.
TEST(RoomServerProtocol, LoginRequestLayout) {
    ServerLoginRequest m;
    m.flags = 4 | 8;
    m.app_type = 3;
    m.gateway = 0x0101A8C0;
    m.private_address = 0x0501A8C0;
    m.udp_port = 5288;
    m.user_id = 77;
    // Counting from 1 gives neighbouring key bytes different values, so a key copied one place off
    // fails the comparison below.
    for (size_t i = 0; i < m.key.size(); ++i) m.key[i] = static_cast<uint8_t>(i + 1);
    m.room_id = 100;
    m.time_stamp = 0x1122334455667788ull;
    m.os_major = 5;
    m.os_minor = 1;
    m.os_build = 2600;
    m.os_platform = 2;
    m.service_pack = std::string(40, 'S');  // longer than its field: cut, no terminator
    Bytes body = Encode(m);
    ASSERT_EQ(body.size(), kLoginRequestSize);
    // Offsets as the relay writes them.
    ByteReader r(body.data(), body.size());
    // The reader moves by what it consumes: after the 16 skipped bytes the port is at 16, the user
    // id at 18, and 20 more skipped bytes put the room id at 42. Inserting or resizing a field
    // before any of these breaks the checks.
    r.Skip(16);
    EXPECT_EQ(r.U16(), 5288);
    EXPECT_EQ(r.U32(), 77u);
    r.Skip(20);
    EXPECT_EQ(r.U32(), 100u);
    // Bytes 66 to 101 are the 36-byte service pack field and end the body. An 'S' in the last one
    // shows that the 40-character text was cut without giving up a byte for a terminator.
    EXPECT_EQ(body[66], 'S');
    EXPECT_EQ(body[101], 'S');

    ServerLoginRequest back;
    ASSERT_TRUE(Decode(body.data(), body.size(), back));
    EXPECT_EQ(back.flags, m.flags);
    EXPECT_EQ(back.gateway, m.gateway);
    EXPECT_EQ(back.private_address, m.private_address);
    EXPECT_EQ(back.key, m.key);
    EXPECT_EQ(back.time_stamp, m.time_stamp);
    EXPECT_EQ(back.os_build, 2600u);
    // With no zero in the field, the decoder has to stop at the field's width. One that searched
    // for a terminator would run past the body.
    EXPECT_EQ(back.service_pack, std::string(36, 'S'));
}

TEST(RoomServerProtocol, LoginReplyAndRoomInfoLayout) {
    ServerLoginReply reply;
    reply.result = 0;
    reply.rights = 95;
    // This is 31 characters long. The field takes bytes 14 to 33, so 19 characters and a zero fit,
    // and "A name longer than " with its trailing space is what comes back.
    reply.name = "A name longer than twenty bytes";
    reply.voice.sample_rate = 8000;
    reply.voice.block_ms = 20;
    reply.voice.capture_blocks = 7;
    reply.voice.noise_db = 30;
    Bytes body = Encode(reply);
    ASSERT_EQ(body.size(), kLoginReplySize);
    EXPECT_EQ(body[14], 'A');
    EXPECT_EQ(body[33], 0);  // the name is cut to 19 bytes and terminated
    ByteReader r(body.data(), body.size());
    // 14 bytes before the name plus the 20 of the name field put the voice settings at offset 34.
    r.Skip(34);
    EXPECT_EQ(r.U16(), 8000);
    EXPECT_EQ(r.U16(), 20);
    EXPECT_EQ(r.U16(), 7);
    ServerLoginReply back;
    ASSERT_TRUE(Decode(body.data(), body.size(), back));
    // This string constructor takes a start and a count, so it yields the first 19 characters of
    // the name.
    EXPECT_EQ(back.name, std::string(reply.name, 0, 19));
    EXPECT_EQ(back.voice, reply.voice);

    RoomInfo info;
    info.flags = kRoomFlagDocument | kRoomFlagVideoViaServer;
    info.udp_port = 40000;
    info.document = SampleFile();
    body = Encode(info);
    ASSERT_EQ(body.size(), kRoomInfoSize);
    RoomInfo info_back;
    ASSERT_TRUE(Decode(body.data(), body.size(), info_back));
    EXPECT_EQ(info_back.udp_port, 40000);
    EXPECT_EQ(info_back.document, info.document);
    // Without the document flag ten bytes are enough; with it the FileId must be there.
    EXPECT_FALSE(Decode(body.data(), kRoomInfoSize - 1, info_back));
    // The room info has to be encoded again, because the flags inside the body decide how many
    // bytes Decode asks for. Shortening the earlier body would still be refused.
    info.flags = 0;
    body = Encode(info);
    EXPECT_TRUE(Decode(body.data(), kRoomInfoMinSize, info_back));
}

// Round trip plus the short-body refusal, for every fixed-size record.
struct CodecCase {
    const char* name;
    // The exact length Encode must produce, and the shortest length Decode may accept.
    size_t size;
    // Both functions hide the record type, so records of different types can sit in one vector and
    // go through one loop.
    std::function<Bytes()> encode;
    std::function<bool(const Bytes&, size_t)> decode_equal;  // decode the first n bytes
};

// The caller names T, as in Case<MemberKey>, because neither a braced value nor a lambda would let
// the compiler deduce it.
template <typename T>
CodecCase Case(const char* name, size_t size, T value,
               std::function<bool(const T&, const T&)> equal) {
    // The lambdas capture the value and the comparison by copy, since both parameters are gone by
    // the time the test loop runs them.
    return CodecCase{name, size, [value] { return Encode(value); },
                     [value, equal](const Bytes& b, size_t n) {
                         T out{};
                         // The fields are compared only after Decode accepts the body. One bool
                         // carries both answers, so true means accepted and equal.
                         return Decode(b.data(), n, out) && equal(out, value);
                     }};
}

TEST(RoomServerProtocol, FixedRecordsRoundTripAndRefuseShortBodies) {
    // Shared by the rows whose records carry a FileId.
    const FileId file = SampleFile();
    // The braces fill each record's fields in declaration order, so reordering or inserting a
    // field in a record changes what its row means. A new fixed-size record needs one row here
    // with its size constant and a comparison.
    std::vector<CodecCase> cases = {
        Case<MemberKey>(
            "MemberKey", kIdPairSize, {7, 100},
            [](auto& a, auto& b) { return a.user_id == b.user_id && a.room_id == b.room_id; }),
        Case<AddressInfo>("AddressInfo", kAddressInfoSize, {7, 100, kAddressKindConnect, 0x0100007f, 4000},
                          [](auto& a, auto& b) {
                              return a.user_id == b.user_id && a.kind == b.kind &&
                                     a.address == b.address && a.port == b.port;
                          }),
        Case<AddressRegister>(
            "AddressRegister", kAddressRegisterSize, {7, 100},
            [](auto& a, auto& b) { return a.user_id == b.user_id && a.room_id == b.room_id; }),
        Case<PunchRequest>(
            "PunchRequest", kPunchRequestSize, {7, 100, 0x0101A8C0, 0x04030201, 5000},
            [](auto& a, auto& b) {
                return a.gateway == b.gateway && a.address == b.address && a.port == b.port;
            }),
        Case<ProbeRequest>("ProbeRequest", kProbeRequestSize, {9, 0x04030201, 5001},
                           [](auto& a, auto& b) { return a.token == b.token && a.port == b.port; }),
        Case<ProbeReport>("ProbeReport", kProbeReportSize, {7, 100, {9, 0x04030201, 5001}},
                          [](auto& a, auto& b) {
                              return a.user_id == b.user_id && a.probe.token == b.probe.token &&
                                     a.probe.address == b.probe.address;
                          }),
        Case<HelloRequest>(
            "HelloRequest", kHelloRequestSize, {7, 0x04030201, 5002},
            [](auto& a, auto& b) { return a.user_id == b.user_id && a.port == b.port; }),
        Case<VideoStreamInfo>("VideoStreamInfo", kStreamInfoSize, {7, 100, 0x44495658, 320, 240, 24},
                         [](auto& a, auto& b) {
                             return a.fourcc == b.fourcc && a.width == b.width && a.bits == b.bits;
                         }),
        Case<DocShareState>(
            "DocShareState", kDocShareStateSize, {100, proto::ShareState::kStarted},
            [](auto& a, auto& b) { return a.room_id == b.room_id && a.state == b.state; }),
        Case<MicState>(
            "MicState", kMicStateSize, {7, 100, proto::MicSwitch::kOff},
            [](auto& a, auto& b) { return a.user_id == b.user_id && a.state == b.state; }),
        Case<ViewControl>("ViewControl", kViewControlSize, {kViewKindTeacherControl, 2},
                          [](auto& a, auto& b) { return a.kind == b.kind && a.value == b.value; }),
        Case<WatchVideo>(
            "WatchVideo", kWatchVideoSize, {7, 8, proto::WatchAction::kStart},
            [](auto& a, auto& b) { return a.watcher == b.watcher && a.watched == b.watched; }),
        Case<SpeakControl>("SpeakControl", kSpeakControlSize,
                           {8, 100, proto::SpeakGrant::kGrant, proto::SpeakReason::kTeacherChoice},
                           [](auto& a, auto& b) { return a.grant == b.grant && a.reason == b.reason; }),
        Case<RightsChange>("RightsChange", kRightsChangeSize, {8, 100, 4, kRightsGrant, 1},
                           [](auto& a, auto& b) {
                               return a.mask == b.mask && a.operation == b.operation &&
                                      a.flags == b.flags;
                           }),
        Case<WordAndFile>("WordAndFile", kFileOfferReplySize, {2, file},
                          [](auto& a, auto& b) { return a.word == b.word && a.file == b.file; }),
        Case<FileDownloadNext>("FileDownloadNext", kFileDownloadNextSize, {16384, 8192, file},
                               [](auto& a, auto& b) {
                                   return a.offset == b.offset && a.length == b.length &&
                                          a.file == b.file;
                               }),
    };
    for (const auto& c : cases) {
        // Adds the record's name to any failure in this pass, since all rows fail on the same
        // source lines.
        SCOPED_TRACE(c.name);
        Bytes body = c.encode();
        // Stops the test on a wrong size, because the next two checks take their lengths from this
        // body.
        ASSERT_EQ(body.size(), c.size);
        EXPECT_TRUE(c.decode_equal(body, body.size()));
        // Only the length passed in shrinks; the buffer keeps all its bytes. The refusal must
        // therefore come from the length check and not from what the last byte holds.
        EXPECT_FALSE(c.decode_equal(body, body.size() - 1));
    }
}

TEST(RoomServerProtocol, FileOfferPathStaysInsideTheBody) {
    FileOffer offer{SampleFile(), "C:\\files\\deck.swf"};
    Bytes body = Encode(offer);
    // The body holds one byte more than the path's 17 characters, 18 after the fixed part. That
    // byte does not come back as part of the decoded path.
    ASSERT_EQ(body.size(), kFileOfferFixedSize + offer.path.size() + 1);
    FileOffer back;
    ASSERT_TRUE(Decode(body.data(), body.size(), back));
    EXPECT_EQ(back.file, offer.file);
    EXPECT_EQ(back.path, offer.path);
    // A path length that runs past the body, or wraps, is refused.
    EXPECT_FALSE(Decode(body.data(), body.size() - 1, back));
    // Both values sit just below the 32-bit limit. Adding offset 32 to 0xFFFFFFF0 in 32 bits gives
    // 16, which is less than the body size, so a check that adds before comparing would let it
    // through.
    for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFF0u}) {
        Bytes bad = body;
        // Overwrites only the four bytes of the path length at offset 32, in a fresh copy, so
        // everything else in the body stays valid.
        ByteWriter w(bad.data() + 32, 4);
        w.U32(n);
        EXPECT_FALSE(Decode(bad.data(), bad.size(), back)) << n;
    }
}

TEST(RoomServerProtocol, VariableBodiesAreCheckedAgainstTheirLengthFields) {
    struct Row {
        const char* name;
        // Answers whether a buffer holds the fixed part and as many bytes after it as its length
        // field declares.
        std::function<bool(const uint8_t*, size_t)> complete;
        size_t fixed;
        size_t length_offset;
        int length_width;  // 2 (signed 16-bit) or 4
    };
    const Row rows[] = {
        {"chat", ChatBodyComplete, kChatFixedSize, kChatLengthOffset, 4},
        {"video", VideoBodyComplete, kVideoFixedSize, 8, 4},
        {"voice", VoiceBodyComplete, kVoiceFixedSize, 12, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Builds a zeroed body whose declared length n and real number of trailing bytes are
        // chosen separately, so that the two can be made to disagree.
        auto body_with = [&](uint32_t n, size_t extra) {
            Bytes b(row.fixed + extra);
            ByteWriter w(b.data() + row.length_offset, row.length_width);
            if (row.length_width == 2)
                w.U16(static_cast<uint16_t>(n));
            else
                w.U32(n);
            return b;
        };
        Bytes exact = body_with(10, 10);
        EXPECT_TRUE(row.complete(exact.data(), exact.size()));
        // Two bytes beyond the declared ten are accepted: the length field sets a minimum for the
        // body, not its exact size.
        Bytes longer = body_with(10, 12);
        EXPECT_TRUE(row.complete(longer.data(), longer.size()));
        Bytes shorter = body_with(10, 9);
        EXPECT_FALSE(row.complete(shorter.data(), shorter.size()));
        // One byte short of the fixed part, a body must be refused whatever its length field says.
        EXPECT_FALSE(row.complete(exact.data(), row.fixed - 1));
        // As a signed 16-bit number 0xFFFF is -1, and 0xFFFFFFFF added in 32 bits also takes one
        // away. Either way a careless sum gives the fixed size less one, which would seem to fit
        // in this body.
        Bytes huge = body_with(row.length_width == 2 ? 0xFFFF : 0xFFFFFFFF, 10);
        EXPECT_FALSE(row.complete(huge.data(), huge.size()));
    }
}

TEST(RoomServerProtocol, AddressTextRoundTrip) {
    uint32_t addr = 0;
    // The text below is made from the parsed address, so a failed parse ends the test here.
    ASSERT_TRUE(ParseAddress("192.168.1.20", addr));
    EXPECT_EQ(EndpointText(addr, 5288), "192.168.1.20:5288");
    // The classic inet_aton accepts three-part addresses, so this pins down that ParseAddress
    // wants all four parts.
    EXPECT_FALSE(ParseAddress("192.168.1", addr));
    // The name is the 20 fingerprint bytes as 40 uppercase hex digits. The file size has no part
    // in it.
    EXPECT_EQ(StoreName(SampleFile()), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
}

}  // namespace
