/*
 * Converts the bodies of the local link between bytes and records, with a Decode and Encode pair
 * for each record. A decoder tests the body's size first, then reads the fields in wire order, and
 * tests a count before using the bytes it covers. The encoder writes the same fields in the same
 * order, so both halves of a pair and the size constant have to change together. No state is kept
 * between calls.
 */
#include "proto/locallink.h"

#include <cstring>
#include <limits>

#include "proto/codec.h"
#include "proto/packetheader.h"

namespace proto {

namespace {

// Text of a counted field: its bytes up to the first NUL.
std::string CountedText(const uint8_t* bytes, size_t n) {
    // strnlen stops at n bytes, so a field without a NUL gives all n of them. RelayNotice relies
    // on this; DocSharePath refuses such a field before it calls here.
    const char* p = reinterpret_cast<const char*>(bytes);
    return std::string(p, strnlen(p, n));
}

// The text up to its first NUL, at most `cap` bytes.
std::string_view CutText(std::string_view text, size_t cap) {
    // The result is a view into the caller's text and must not outlive it. The bytes "ab", NUL,
    // "cd" give "ab" under a cap of 2 or more.
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return text.substr(0, cap);
}

// A record that must fit one frame of the TCP links.
bool FitsFrame(size_t size) {
    // Asked by the encoders whose payload has no bound of its own, before they write a byte, so a
    // refused record leaves the writer as it was.
    return size <= kMaxPacketBody;
}

}  // namespace

bool Decode(std::span<const uint8_t> body, Empty&) {
    return body.size() <= kMaxPacketBody;
}

// ---- LoginRequest

bool Decode(std::span<const uint8_t> body, LoginRequest& out) {
    if (!SizeFits(body.size(), kLoginRequestSize, kMaxPacketBody)) return false;
    // The fields lie packed, without padding: key at 16, time_stamp at 36, server_port at 52 and
    // transfer_mode at 54, which ends the record at 58.
    ByteReader in(body.data(), body.size());
    out.flags = in.U32();
    out.app_type = in.U32();
    out.user_id = in.U32();
    out.room_id = in.U32();
    in.Bytes(out.key.data(), out.key.size());
    out.time_stamp = in.U64();
    out.window = in.U32();
    // The address stays in network order in the record, so both directions go through Raw32 rather
    // than U32.
    out.server_address = in.Raw32();
    out.server_port = in.U16();
    out.transfer_mode = in.U32();
    return in.ok();
}

bool Encode(const LoginRequest& m, ByteWriter& w) {
    w.U32(m.flags);
    w.U32(m.app_type);
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.Bytes(m.key.data(), m.key.size());
    w.U64(m.time_stamp);
    w.U32(m.window);
    w.Raw32(m.server_address);
    w.U16(m.server_port);
    w.U32(m.transfer_mode);
    return w.ok();
}

// ---- ChatMessage

bool Decode(std::span<const uint8_t> body, ChatMessage& out) {
    if (!SizeFits(body.size(), kChatFixedSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.sender = in.U32();
    out.room_id = in.U32();
    out.target = in.U32();
    // These 2 bytes and the 16 below are reserved. Skipping them keeps the text length at
    // kChatTextLengthOffset: 12 + 2 + 2 + 16 + 24 + 8 = 64.
    in.Skip(2);
    out.private_flag = in.U16();
    in.Skip(16);
    out.font_face = in.FixedText(kChatFontFaceSize);
    out.style = in.U16();
    out.height = in.U16();
    out.colour = in.U32();
    const uint32_t length = in.U32();
    // The text and the closing byte after it (69 + L), counted in 64 bits.
    if (!in.ok() || !Fits(kChatFixedSize + 1, length, body.size())) return false;
    const char* text = reinterpret_cast<const char*>(in.cursor());
    size_t n = length;
    // Only one NUL at the end is dropped; zeros inside the text stay, since assign takes a length.
    // The test for n > 0 keeps an empty text from reading the byte before it.
    if (n > 0 && text[n - 1] == '\0') --n;
    out.text.assign(text, n);
    return true;
}

bool ChatTextFits(std::span<const uint8_t> body) {
    if (!SizeFits(body.size(), kChatFixedSize, kMaxPacketBody)) return false;
    // The size test above makes the 4 bytes at offset 64 readable. The rule below asks for one
    // byte less than Decode: with L = 3 a 71-byte body passes here, while Decode wants 72.
    ByteReader in(body.data() + kChatTextLengthOffset, 4);
    return Fits(kChatFixedSize, in.U32(), body.size());
}

size_t EncodedSize(const ChatMessage& m) {
    return kChatFixedSize + m.text.size() + 2;  // the text, its NUL, the closing 0
}

bool Encode(const ChatMessage& m, ByteWriter& w) {
    if (!FitsFrame(EncodedSize(m))) return false;
    w.U32(m.sender);
    w.U32(m.room_id);
    w.U32(m.target);
    w.U16(0);
    w.U16(m.private_flag);
    w.Zeros(16);
    w.FixedText(m.font_face, kChatFontFaceSize);
    w.U16(m.style);
    w.U16(m.height);
    w.U32(m.colour);
    // The count takes in the text's NUL but not the closing 0: "hi" goes out with L = 3 and 4
    // bytes after the count, 72 in all.
    w.U32(static_cast<uint32_t>(m.text.size() + 1));
    w.Bytes(m.text.data(), m.text.size());
    w.U8(0);
    w.U8(0);
    return w.ok();
}

// ---- WhiteboardOp

bool Decode(std::span<const uint8_t> body, WhiteboardOp& out) {
    if (!SizeFits(body.size(), kWhiteboardHeaderSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.sender = in.U32();
    out.operation = static_cast<WhiteboardOperation>(in.U8());
    // A body of exactly 5 bytes gives an empty payload. The size test above keeps the offset
    // within the body, which subspan does not check itself.
    out.payload = body.subspan(kWhiteboardHeaderSize);
    return in.ok();
}

size_t EncodedSize(const WhiteboardOp& m) {
    return kWhiteboardHeaderSize + m.payload.size();
}

bool Encode(const WhiteboardOp& m, ByteWriter& w) {
    if (!FitsFrame(EncodedSize(m))) return false;
    w.U32(m.sender);
    w.U8(static_cast<uint8_t>(m.operation));
    w.Bytes(m.payload.data(), m.payload.size());
    return w.ok();
}

// ---- VideoFrame

bool Decode(std::span<const uint8_t> body, VideoFrame& out) {
    if (!SizeFits(body.size(), kVideoFrameHeaderSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.sender = in.U32();
    out.room_id = in.U32();
    const uint32_t length = in.U32();
    out.raw_size = in.U32();
    out.flags = in.U32();
    // The count is tested before subspan, whose behaviour is undefined past the end. On a refusal
    // here the other fields of `out` are already overwritten, so they must not be used.
    if (!in.ok() || !Fits(kVideoFrameHeaderSize, length, body.size())) return false;
    out.data = body.subspan(kVideoFrameHeaderSize, length);
    return true;
}

size_t EncodedSize(const VideoFrame& m) {
    return kVideoFrameHeaderSize + m.data.size();
}

bool Encode(const VideoFrame& m, ByteWriter& w) {
    if (!FitsFrame(EncodedSize(m))) return false;
    w.U32(m.sender);
    w.U32(m.room_id);
    // The length goes third, at kVideoFrameLengthOffset. The record has no field for it: it comes
    // from the size of data.
    w.U32(static_cast<uint32_t>(m.data.size()));
    w.U32(m.raw_size);
    w.U32(m.flags);
    w.Bytes(m.data.data(), m.data.size());
    return w.ok();
}

// ---- VideoStreamInfo

bool Decode(std::span<const uint8_t> body, VideoStreamInfo& out) {
    if (!SizeFits(body.size(), kVideoStreamInfoSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    // The two ids take 8 bytes, which puts fourcc at kVideoFourccOffset; moving a field means
    // changing that constant too.
    out.user_id = in.U32();
    out.room_id = in.U32();
    out.fourcc = in.U32();
    out.width = in.U16();
    out.height = in.U16();
    out.bits = in.U16();
    return in.ok();
}

bool Encode(const VideoStreamInfo& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U32(m.fourcc);
    w.U16(m.width);
    w.U16(m.height);
    w.U16(m.bits);
    return w.ok();
}

// ---- MicOpenRequest

bool Decode(std::span<const uint8_t> body, MicOpenRequest& out) {
    if (!SizeFits(body.size(), kMicOpenRequestSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.device = in.U32();
    // The loops follow the array sizes, 4 + 3 * 4 + 2 * 2 = 20 bytes, so a longer array needs a
    // larger kMicOpenRequestSize.
    for (uint32_t& v : out.words) v = in.U32();
    for (uint16_t& v : out.halves) v = in.U16();
    return in.ok();
}

bool Encode(const MicOpenRequest& m, ByteWriter& w) {
    w.U32(m.device);
    for (uint32_t v : m.words) w.U32(v);
    for (uint16_t v : m.halves) w.U16(v);
    return w.ok();
}

// ---- DocViewSync

bool Decode(std::span<const uint8_t> body, DocViewSync& out) {
    if (!SizeFits(body.size(), kDocViewSyncSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    // The cast takes any number, so a kind without a name reaches the caller as it came; the other
    // enum fields are read the same way.
    out.kind = static_cast<DocViewKind>(in.U32());
    out.value = in.U32();
    return in.ok();
}

bool Encode(const DocViewSync& m, ByteWriter& w) {
    w.U32(static_cast<uint32_t>(m.kind));
    w.U32(m.value);
    return w.ok();
}

// ---- DocSharePath

bool Decode(std::span<const uint8_t> body, DocSharePath& out) {
    if (!SizeFits(body.size(), kDocSharePathHeaderSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    const uint32_t n = in.U32();
    if (!in.ok() || n == 0 || !Fits(kDocSharePathHeaderSize, n, body.size())) return false;
    // The NUL has to lie within the n counted bytes; one further on in the body does not count.
    // Until this test passes, `out` is untouched.
    if (!std::memchr(in.cursor(), 0, n)) return false;
    out.path = CountedText(in.cursor(), n);
    return true;
}

size_t EncodedSize(const DocSharePath& m) {
    return kDocSharePathHeaderSize + m.path.size() + 1;
}

bool Encode(const DocSharePath& m, ByteWriter& w) {
    // A path with a NUL inside would end early on the other side: refuse it whole.
    if (m.path.find('\0') != std::string::npos || !FitsFrame(EncodedSize(m))) return false;
    // The count includes the NUL: for "a.swf" n is 6 and the record takes 4 + 6 = 10 bytes.
    w.U32(static_cast<uint32_t>(m.path.size() + 1));
    w.Bytes(m.path.data(), m.path.size());
    w.U8(0);
    return w.ok();
}

// ---- SpeakerVolume

bool Decode(std::span<const uint8_t> body, SpeakerVolume& out) {
    if (!SizeFits(body.size(), kSpeakerVolumeSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.apply = in.U32();
    out.volume = in.U32();
    return in.ok();
}

bool Encode(const SpeakerVolume& m, ByteWriter& w) {
    w.U32(m.apply);
    w.U32(m.volume);
    return w.ok();
}

// ---- ViewControl

bool Decode(std::span<const uint8_t> body, ViewControl& out) {
    if (!SizeFits(body.size(), kViewControlSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.kind = static_cast<ViewKind>(in.U8());
    out.value = in.U8();
    return in.ok();
}

bool Encode(const ViewControl& m, ByteWriter& w) {
    w.U8(static_cast<uint8_t>(m.kind));
    w.U8(m.value);
    return w.ok();
}

// ---- WatchVideoRequest

bool Decode(std::span<const uint8_t> body, WatchVideoRequest& out) {
    if (!SizeFits(body.size(), kWatchVideoRequestSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    out.value = static_cast<WatchRequest>(in.U16());
    return in.ok();
}

bool Encode(const WatchVideoRequest& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U16(static_cast<uint16_t>(m.value));
    return w.ok();
}

// ---- SpeakControl

bool Decode(std::span<const uint8_t> body, SpeakControl& out) {
    if (!SizeFits(body.size(), kSpeakControlSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    out.room_id = in.U32();
    // grant and reason have the same width, so swapping them on one side would still pass the size
    // test and go unnoticed.
    out.grant = static_cast<SpeakGrant>(in.U16());
    out.reason = static_cast<SpeakReason>(in.U16());
    return in.ok();
}

bool Encode(const SpeakControl& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U16(static_cast<uint16_t>(m.grant));
    w.U16(static_cast<uint16_t>(m.reason));
    return w.ok();
}

// ---- RemovePeerRequest

bool Decode(std::span<const uint8_t> body, RemovePeerRequest& out) {
    if (!SizeFits(body.size(), kRemovePeerRequestSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.flag = in.U32();
    out.member.user_id = in.U32();
    out.member.room_id = in.U32();
    return in.ok();
}

bool Encode(const RemovePeerRequest& m, ByteWriter& w) {
    w.U32(m.flag);
    w.U32(m.member.user_id);
    w.U32(m.member.room_id);
    return w.ok();
}

// ---- UserLeave

bool Decode(std::span<const uint8_t> body, UserLeave& out) {
    if (!SizeFits(body.size(), kUserLeaveSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    // The size test asks for 12 bytes but only 8 are read: the closing word is ignored, whatever
    // it holds.
    out.rights = in.U32();
    return in.ok();
}

bool Encode(const UserLeave& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.rights);
    // The mark is no field of the record, yet it must be written: without it the body would have 8
    // bytes and Decode would refuse it.
    w.U32(kUserLeaveMark);
    return w.ok();
}

// ---- RelayNotice

bool Decode(std::span<const uint8_t> body, RelayNotice& out) {
    if (!SizeFits(body.size(), kRelayNoticeHeaderSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    const uint32_t n = in.U32();
    if (!in.ok() || !Fits(kRelayNoticeHeaderSize, n, body.size())) return false;
    // Unlike DocSharePath, n = 0 is taken and gives an empty text, and a text without a NUL is
    // taken whole.
    out.text = CountedText(in.cursor(), n);
    return true;
}

size_t EncodedSize(const RelayNotice& m) {
    // Encode makes the same cut, and the two must agree. A 300-byte text without a NUL counts as
    // 259, so the record has 4 + 259 + 1 = 264 bytes.
    return kRelayNoticeHeaderSize + CutText(m.text, kRelayNoticeMaxText).size() + 1;
}

bool Encode(const RelayNotice& m, ByteWriter& w) {
    const std::string_view text = CutText(m.text, kRelayNoticeMaxText);
    w.U32(static_cast<uint32_t>(text.size() + 1));
    w.Bytes(text.data(), text.size());
    w.U8(0);
    return w.ok();
}

// ---- SpeakingState

bool Decode(std::span<const uint8_t> body, SpeakingState& out) {
    if (!SizeFits(body.size(), kSpeakingStateSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    // A mark other than 1 still decodes; acting on it or not is left to the receiver.
    out.mark = in.U8();
    out.change = static_cast<SpeakingChange>(in.U8());
    return in.ok();
}

bool Encode(const SpeakingState& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U8(m.mark);
    w.U8(static_cast<uint8_t>(m.change));
    return w.ok();
}

// ---- WatcherState

bool Decode(std::span<const uint8_t> body, WatcherState& out) {
    if (!SizeFits(body.size(), kWatcherStateSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.value = static_cast<Watchers>(in.U16());
    return in.ok();
}

bool Encode(const WatcherState& m, ByteWriter& w) {
    w.U16(static_cast<uint16_t>(m.value));
    return w.ok();
}

// ---- RightsChange

bool Decode(std::span<const uint8_t> body, RightsChange& out) {
    if (!SizeFits(body.size(), kRightsChangeSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    out.room_id = in.U32();
    out.mask = in.U32();
    out.operation = static_cast<RightsOperation>(in.U16());
    out.flags = in.U16();
    return in.ok();
}

bool Encode(const RightsChange& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U32(m.mask);
    w.U16(static_cast<uint16_t>(m.operation));
    w.U16(m.flags);
    return w.ok();
}

// ---- LoginResult

bool Decode(std::span<const uint8_t> body, LoginResult& out) {
    if (!SizeFits(body.size(), kLoginResultSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    out.result = in.U32();
    out.rights = in.U32();
    out.name = in.FixedText(kLoginResultNameSize);
    out.volume = in.U32();
    return in.ok();
}

bool Encode(const LoginResult& m, ByteWriter& w) {
    w.U32(m.result);
    w.U32(m.rights);
    // One byte of the 20 is kept for the NUL, so a 25-byte name goes out as its first 19 bytes.
    w.FixedText(CutText(m.name, kLoginResultNameSize - 1), kLoginResultNameSize);
    w.U32(m.volume);
    return w.ok();
}

// ---- Word

bool Decode(std::span<const uint8_t> body, Word& out) {
    if (!SizeFits(body.size(), kWordSize, kMaxPacketBody)) return false;
    ByteReader in(body.data(), body.size());
    // LogoutResult and AddPeerResult are aliases of Word, so this pair serves both, and a change
    // here reaches each of them.
    out.value = in.U32();
    return in.ok();
}

bool Encode(const Word& m, ByteWriter& w) {
    w.U32(m.value);
    return w.ok();
}

}  // namespace proto
