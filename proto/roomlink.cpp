/*
 * Converts the message bodies of the room server link between wire bytes and structs. Each Decode
 * checks the body's size first and then reads the fields in wire order; the matching Encode writes
 * them in the same order, so the two must change together with the record's size constant. Records
 * that contain another record hand the rest of the body to that record's own Decode. A Decode that
 * returns false may already have changed part of its output, so the result counts only on true.
 * Enum fields are cast without a range check.
 */
#include "proto/roomlink.h"

#include "proto/codec.h"
#include "proto/packetheader.h"

namespace proto {

namespace {

// Result and rights take 8 bytes, these 6, the name 20 and the eight 16-bit voice values 16, which
// adds up to the 50 of kServerLoginReplySize.
constexpr size_t kLoginReplyReservedSize = 6;
// These bytes come before the flags, so this must stay equal to kRoomInfoFlagsOffset; with 4 for
// the flags and 2 for the port they make the 10-byte minimum.
constexpr size_t kRoomInfoReservedSize = 4;

bool Fixed(std::span<const uint8_t> body, size_t fixed) {
    return SizeFits(body.size(), fixed, kMaxPacketBody);
}

}  // namespace

// ---- ServerLoginRequest

bool Decode(std::span<const uint8_t> body, ServerLoginRequest& out) {
    if (!Fixed(body, kServerLoginRequestSize)) return false;
    ByteReader r(body.data(), body.size());
    out.flags = r.U32();
    out.app_type = r.U32();
    // Addresses go through Raw32 because they are held in network order; U32 is for ordinary
    // numbers.
    out.gateway = r.Raw32();
    out.private_address = r.Raw32();
    out.udp_port = r.U16();
    out.user_id = r.U32();
    // The other fields take 82 of the 102 bytes, which leaves 20 for the key; another key length
    // would shift every field after it.
    r.Bytes(out.key.data(), out.key.size());
    out.room_id = r.U32();
    out.time_stamp = r.U64();
    out.os_major = r.U16();
    out.os_minor = r.U16();
    out.os_build = r.U32();
    out.os_platform = r.U32();
    out.service_pack = r.FixedText(kServicePackSize);
    return r.ok();
}

bool Encode(const ServerLoginRequest& m, ByteWriter& w) {
    w.U32(m.flags);
    w.U32(m.app_type);
    w.Raw32(m.gateway);
    w.Raw32(m.private_address);
    w.U16(m.udp_port);
    w.U32(m.user_id);
    w.Bytes(m.key.data(), m.key.size());
    w.U32(m.room_id);
    w.U64(m.time_stamp);
    w.U16(m.os_major);
    w.U16(m.os_minor);
    w.U32(m.os_build);
    w.U32(m.os_platform);
    // Not terminated when it fills the field.
    const size_t n =
        m.service_pack.size() < kServicePackSize ? m.service_pack.size() : kServicePackSize;
    w.Bytes(m.service_pack.data(), n);
    // The padding keeps the record at its fixed size: a 10-byte text gets 26 zeros, one of 36
    // bytes or more gets none.
    w.Zeros(kServicePackSize - n);
    return w.ok();
}

// ---- ServerLoginReply

bool Decode(std::span<const uint8_t> body, ServerLoginReply& out) {
    if (!Fixed(body, kServerLoginReplySize)) return false;
    ByteReader r(body.data(), body.size());
    out.result = r.U32();
    out.rights = r.U32();
    r.Skip(kLoginReplyReservedSize);
    out.name = r.FixedText(kServerLoginNameSize);
    out.voice.sample_rate = r.U16();
    out.voice.block_ms = r.U16();
    out.voice.capture_blocks = r.U16();
    out.voice.playback_blocks = r.U16();
    out.voice.agc_level = r.U16();
    out.voice.agc_increment = r.U16();
    out.voice.agc_decrement = r.U16();
    out.voice.noise_db = r.U16();
    return r.ok();
}

bool Encode(const ServerLoginReply& m, ByteWriter& w) {
    w.U32(m.result);
    w.U32(m.rights);
    w.Zeros(kLoginReplyReservedSize);
    // The name ends at its first NUL; without one, find gives npos and substr keeps the whole
    // string.
    w.FixedText(m.name.substr(0, m.name.find('\0')), kServerLoginNameSize);
    w.U16(m.voice.sample_rate);
    w.U16(m.voice.block_ms);
    w.U16(m.voice.capture_blocks);
    w.U16(m.voice.playback_blocks);
    w.U16(m.voice.agc_level);
    w.U16(m.voice.agc_increment);
    w.U16(m.voice.agc_decrement);
    w.U16(m.voice.noise_db);
    return w.ok();
}

// ---- RoomInfo

bool Decode(std::span<const uint8_t> body, RoomInfo& out) {
    if (!Fixed(body, kRoomInfoMinSize)) return false;
    ByteReader r(body.data(), body.size());
    r.Skip(kRoomInfoReservedSize);
    out.flags = r.U32();
    out.udp_port = r.U16();
    // Cleared before the flag is looked at, so a reused struct does not keep the document of an
    // earlier message.
    out.document = FileId{};
    if (!r.ok()) return false;
    if (!(out.flags & kRoomFlagDocument)) return true;
    // The size check has ensured the first 10 bytes, so subspan stays in range even when nothing
    // follows them; the FileId decoder judges the rest.
    return Decode(body.subspan(kRoomInfoMinSize), out.document);
}

bool Encode(const RoomInfo& m, ByteWriter& w) {
    w.Zeros(kRoomInfoReservedSize);
    w.U32(m.flags);
    w.U16(m.udp_port);
    // The id is written whatever the flags say, since EncodedSize counts it in every case.
    return Encode(m.document, w);
}

// ---- VoiceData

bool Decode(std::span<const uint8_t> body, VoiceData& out) {
    if (!Fixed(body, kVoiceDataHeaderSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.sequence = r.U32();
    const int16_t n = r.I16();
    // A length word of 0x8000 or more reads as negative and is refused before the cast to unsigned
    // could turn it into a huge count. A length of 100 needs a body of at least 114 bytes.
    if (!r.ok() || n < 0 || !Fits(kVoiceDataHeaderSize, uint64_t(n), body.size())) return false;
    // This is a view into the body, not a copy: the buffer must outlive the use of the frames.
    out.frames = body.subspan(kVoiceDataHeaderSize, static_cast<size_t>(n));
    return true;
}

size_t EncodedSize(const VoiceData& m) {
    return kVoiceDataHeaderSize + m.frames.size();
}

bool Encode(const VoiceData& m, ByteWriter& w) {
    // The limit is the largest signed 16-bit value, so the length written below never reads back
    // as negative. Nothing has been written yet when this refuses.
    if (m.frames.size() > kVoiceMaxFrames) return false;
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U32(m.sequence);
    w.U16(static_cast<uint16_t>(m.frames.size()));
    w.Bytes(m.frames.data(), m.frames.size());
    return w.ok();
}

// ---- DocShareState

bool Decode(std::span<const uint8_t> body, DocShareState& out) {
    if (!Fixed(body, kDocShareStateSize)) return false;
    ByteReader r(body.data(), body.size());
    out.room_id = r.U32();
    // Any 16-bit value gets through the cast, so code that uses the state must cope with values
    // that have no enumerator.
    out.state = static_cast<ShareState>(r.U16());
    return r.ok();
}

bool Encode(const DocShareState& m, ByteWriter& w) {
    w.U32(m.room_id);
    w.U16(static_cast<uint16_t>(m.state));
    return w.ok();
}

// ---- MicState

bool Decode(std::span<const uint8_t> body, MicState& out) {
    if (!Fixed(body, kMicStateSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    // The word is stepped over without comparing it, while Encode writes the constant.
    r.Skip(4);  // kMicStateKind
    out.state = static_cast<MicSwitch>(r.U16());
    return r.ok();
}

bool Encode(const MicState& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U32(kMicStateKind);
    w.U16(static_cast<uint16_t>(m.state));
    return w.ok();
}

// ---- WatchVideo

bool Decode(std::span<const uint8_t> body, WatchVideo& out) {
    if (!Fixed(body, kWatchVideoSize)) return false;
    ByteReader r(body.data(), body.size());
    out.watcher = r.U32();
    out.watched = r.U32();
    out.action = static_cast<WatchAction>(r.U16());
    return r.ok();
}

bool Encode(const WatchVideo& m, ByteWriter& w) {
    w.U32(m.watcher);
    w.U32(m.watched);
    w.U16(static_cast<uint16_t>(m.action));
    return w.ok();
}

// ---- AddPeerReply

bool Decode(std::span<const uint8_t> body, AddPeerReply& out) {
    if (!Fixed(body, kAddPeerReplyMinSize)) return false;
    ByteReader r(body.data(), body.size());
    out.result = r.U32();
    // Reset first, so that a refusal from the server leaves an empty record rather than the member
    // of an earlier reply.
    out.member = MemberRecord{};
    if (!r.ok()) return false;
    // A nonzero result ends the message, and bytes after it are not looked at. With result 0 the
    // member's record must follow the first word.
    return out.result != 0 || Decode(body.subspan(kWordSize), out.member);
}

size_t EncodedSize(const AddPeerReply& m) {
    // Must branch on the same condition as Encode below, or the size announced would differ from
    // the bytes written.
    return m.result == 0 ? kAddPeerReplyWithMemberSize : kAddPeerReplyMinSize;
}

bool Encode(const AddPeerReply& m, ByteWriter& w) {
    w.U32(m.result);
    return m.result != 0 ? w.ok() : Encode(m.member, w);
}

// ---- AddressInfo

bool Decode(std::span<const uint8_t> body, AddressInfo& out) {
    if (!Fixed(body, kAddressInfoSize)) return false;
    ByteReader r(body.data(), body.size());
    out.user_id = r.U32();
    out.room_id = r.U32();
    out.kind = static_cast<AddressKind>(r.U32());
    out.address = r.Raw32();
    out.port = r.U16();
    return r.ok();
}

bool Encode(const AddressInfo& m, ByteWriter& w) {
    w.U32(m.user_id);
    w.U32(m.room_id);
    w.U32(static_cast<uint32_t>(m.kind));
    w.Raw32(m.address);
    w.U16(m.port);
    return w.ok();
}

// ---- FileOffer

bool Decode(std::span<const uint8_t> body, FileOffer& out) {
    if (!Fixed(body, kFileOfferFixedSize)) return false;
    DocSharePath path;
    // The mark in the first 4 bytes is not compared. The file id starts at offset 4 and, being 28
    // bytes long, puts the path at offset 32. The path goes to a local first, so out.path changes
    // only when both parts decode.
    if (!Decode(body.subspan(4), out.file) || !Decode(body.subspan(4 + kFileIdSize), path))
        return false;
    out.path = std::move(path.path);
    return true;
}

size_t EncodedSize(const FileOffer& m) {
    return 4 + kFileIdSize + EncodedSize(DocSharePath{m.path});
}

bool Encode(const FileOffer& m, ByteWriter& w) {
    const DocSharePath path{m.path};
    // The path makes this record's length variable, so the total is checked before the first byte
    // is written.
    if (EncodedSize(m) > kMaxPacketBody) return false;
    w.U32(kFileOfferMark);
    return Encode(m.file, w) && Encode(path, w);
}

// ---- WordAndFile

bool Decode(std::span<const uint8_t> body, WordAndFile& out) {
    if (!Fixed(body, kWordAndFileSize)) return false;
    ByteReader r(body.data(), body.size());
    out.word = r.U32();
    // The word's meaning depends on which message carries the record, so it is handed on as it
    // came.
    return r.ok() && Decode(body.subspan(4), out.file);
}

bool Encode(const WordAndFile& m, ByteWriter& w) {
    w.U32(m.word);
    return Encode(m.file, w);
}

// ---- FileDownloadNext

bool Decode(std::span<const uint8_t> body, FileDownloadNext& out) {
    if (!Fixed(body, kFileDownloadNextSize)) return false;
    ByteReader r(body.data(), body.size());
    out.offset = r.U32();
    out.length = r.U32();
    // The id begins after the two words, at offset 8. Offset and length are plain numbers here;
    // relating them to the document's size is up to the caller.
    return r.ok() && Decode(body.subspan(8), out.file);
}

bool Encode(const FileDownloadNext& m, ByteWriter& w) {
    w.U32(m.offset);
    w.U32(m.length);
    return Encode(m.file, w);
}

}  // namespace proto
