/*
 * Converts room member records between their packed wire bytes and the structs the program works
 * with. Decoding checks the size first, then a ByteReader takes the fields in wire order; encoding
 * puts the same fields in the same order through a ByteWriter, so each pair must change together.
 * MemberInfoOf reduces a full record to the shorter one, and both share the same fixed-size name
 * handling.
 */
#include "proto/memberrecord.h"

#include <cstring>
#include <string>

#include "proto/codec.h"
#include "proto/packetheader.h"

namespace proto {

namespace {

// The view points into the field itself, so it lasts only as long as the record. With no NUL in
// the field, strnlen stops at 20 and the whole field is the name.
std::string_view FieldText(const char (&field)[kMemberNameSize]) {
    return std::string_view(field, strnlen(field, kMemberNameSize));
}

// The field's bytes up to its first NUL; the rest of the field is zero.
void ReadName(ByteReader& in, char (&field)[kMemberNameSize]) {
    std::memset(field, 0, kMemberNameSize);
    std::string text = in.FixedText(kMemberNameSize);
    // Relies on FixedText returning at most kMemberNameSize characters, as the copy has no bound
    // of its own.
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::string_view MemberRecord::Name() const {
    return FieldText(name);
}

void MemberRecord::SetName(std::string_view text) {
    // Clearing first supplies the terminating NUL, so the text must not be a view of this same
    // name.
    std::memset(name, 0, kMemberNameSize);
    // A 19-character text is copied whole; one of 20 or more is cut to 19, leaving the last byte
    // zero.
    std::memcpy(name, text.data(),
                text.size() < kMemberNameSize ? text.size() : kMemberNameSize - 1);
}

std::string_view MemberInfo::Name() const {
    return FieldText(name);
}

// The room id, public address, gateway and alternative addresses and ports are not carried over.
MemberInfo MemberInfoOf(const MemberRecord& r, uint32_t state) {
    MemberInfo info{};
    info.user_id = r.user_id;
    info.private_address = r.private_address;
    info.private_port = r.private_port;
    info.rights = r.rights;
    info.state = state;
    info.video_fourcc = r.video_fourcc;
    info.video_width = r.video_width;
    info.video_height = r.video_height;
    info.video_bits = r.video_bits;
    std::memcpy(info.name, r.name, kMemberNameSize);
    return info;
}

bool Decode(std::span<const uint8_t> bytes, MemberKey& out) {
    // A refused size leaves the key as it was, while the two record decoders below clear their
    // output first.
    if (!SizeFits(bytes.size(), kMemberKeySize, kMaxPacketBody)) return false;
    ByteReader in(bytes.data(), bytes.size());
    out.user_id = in.U32();
    out.room_id = in.U32();
    return in.ok();
}

bool Encode(const MemberKey& key, ByteWriter& w) {
    w.U32(key.user_id);
    w.U32(key.room_id);
    return w.ok();
}

bool Decode(std::span<const uint8_t> bytes, MemberRecord& r) {
    r = MemberRecord{};
    if (!SizeFits(bytes.size(), kMemberRecordSize, kMaxPacketBody)) return false;
    ByteReader in(bytes.data(), bytes.size());
    r.user_id = in.U32();
    r.room_id = in.U32();
    r.public_address = in.Raw32();
    r.public_port = in.U16();
    r.alt_public_port = in.U16();
    r.gateway = in.Raw32();
    r.private_address = in.Raw32();
    r.alt_private_address = in.Raw32();
    r.private_port = in.U16();
    r.alt_private_port = in.U16();
    r.rights = in.U32();
    r.local_flags = in.U32();
    r.video_fourcc = in.U32();
    r.video_width = in.U16();
    r.video_height = in.U16();
    r.video_bits = in.U16();
    // The fields above fill bytes 0 to 49; skipping 28 puts the reader at 78, where the name
    // starts.
    in.Skip(kMemberRecordUnreadSize);
    ReadName(in, r.name);
    return in.ok();
}

bool Encode(const MemberRecord& r, ByteWriter& out) {
    out.U32(r.user_id);
    out.U32(r.room_id);
    out.Raw32(r.public_address);
    out.U16(r.public_port);
    out.U16(r.alt_public_port);
    out.Raw32(r.gateway);
    out.Raw32(r.private_address);
    out.Raw32(r.alt_private_address);
    out.U16(r.private_port);
    out.U16(r.alt_private_port);
    out.U32(r.rights);
    out.U32(r.local_flags);
    out.U32(r.video_fourcc);
    out.U16(r.video_width);
    out.U16(r.video_height);
    out.U16(r.video_bits);
    // Keeps the name at offset 78, matching the skip in Decode.
    out.Zeros(kMemberRecordUnreadSize);
    out.FixedText(r.Name(), kMemberNameSize);
    return out.ok();
}

bool Decode(std::span<const uint8_t> bytes, MemberInfo& m) {
    m = MemberInfo{};
    if (!SizeFits(bytes.size(), kMemberInfoSize, kMaxPacketBody)) return false;
    ByteReader in(bytes.data(), bytes.size());
    m.user_id = in.U32();
    m.private_address = in.Raw32();
    m.private_port = in.U16();
    m.rights = in.U32();
    m.state = in.U32();
    m.video_fourcc = in.U32();
    m.video_width = in.U16();
    m.video_height = in.U16();
    m.video_bits = in.U16();
    ReadName(in, m.name);
    return in.ok();
}

bool Encode(const MemberInfo& m, ByteWriter& out) {
    out.U32(m.user_id);
    out.Raw32(m.private_address);
    out.U16(m.private_port);
    out.U32(m.rights);
    out.U32(m.state);
    out.U32(m.video_fourcc);
    out.U16(m.video_width);
    out.U16(m.video_height);
    out.U16(m.video_bits);
    out.FixedText(m.Name(), kMemberNameSize);
    return out.ok();
}

}  // namespace proto
