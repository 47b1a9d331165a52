/*
 * Converts member records and the shorter member info between structs and wire bytes, and applies
 * the address rules to a record. Readers and writers take the fields in the same order, so a
 * change on one side needs the same change on the other. The Decode and Encode functions wrap the
 * cursor-based ones for a plain buffer. LearnPeerSource stores what a datagram's source teaches in
 * the alternate fields, which the send, endpoint and close functions then use, with 0 standing for
 * nothing learned.
 */
#include "relay/memberrecord.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "common/bytes.h"

namespace {

std::string_view FieldText(const char (&field)[kMemberNameSize]) {
    // A 20-byte name fills the field and leaves no NUL, so the scan has to be bounded by the field
    // size.
    return std::string_view(field, strnlen(field, kMemberNameSize));
}

// The field's bytes up to its first NUL; the rest of the field is zero.
void ReadName(ByteReader& in, char (&field)[kMemberNameSize]) {
    std::memset(field, 0, kMemberNameSize);
    std::string text = in.FixedText(kMemberNameSize);
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::string_view MemberRecord::Name() const {
    return FieldText(name);
}

void MemberRecord::SetName(std::string_view text) {
    // Clearing first supplies the NUL: a 25-byte text is cut to 19 bytes and the last byte stays
    // zero. It also means the text must not be a view of this same field.
    std::memset(name, 0, kMemberNameSize);
    std::memcpy(name, text.data(),
                text.size() < kMemberNameSize ? text.size() : kMemberNameSize - 1);
}

std::string_view MemberInfo::Name() const {
    return FieldText(name);
}

bool ReadMemberRecord(ByteReader& in, MemberRecord& r) {
    // Cleared before the size check, so a record that is too short leaves zeros and not values
    // from an earlier use.
    r = MemberRecord{};
    if (in.remaining() < kMemberRecordSize || !in.ok()) {
        in.Skip(kMemberRecordSize);  // marks the reader failed
        return false;
    }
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
    // The fields above take 50 bytes; skipping 28 brings the cursor to the name at offset 78,
    // whose 20 bytes end the record at 98.
    in.Skip(kMemberRecordUnreadSize);
    ReadName(in, r.name);
    return in.ok();
}

bool DecodeMemberRecord(const void* data, size_t size, MemberRecord& out) {
    ByteReader in(data, size);
    return ReadMemberRecord(in, out);
}

void WriteMemberRecord(ByteWriter& out, const MemberRecord& r) {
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
    // Holds the place of the skipped bytes, so that the name lands at offset 78 where
    // ReadMemberRecord expects it.
    out.Zeros(kMemberRecordUnreadSize);
    out.FixedText(r.Name(), kMemberNameSize);
}

bool EncodeMemberRecord(const MemberRecord& r, void* out, size_t size) {
    // Checked before anything is written, so a buffer that is too short is left untouched.
    if (size < kMemberRecordSize) return false;
    ByteWriter w(out, size);
    WriteMemberRecord(w, r);
    return w.ok();
}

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
    // Copies the whole field, because SetName would cut a name that uses all 20 bytes to 19.
    std::memcpy(info.name, r.name, kMemberNameSize);
    return info;
}

void WriteMemberInfo(ByteWriter& out, const MemberInfo& m) {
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
}

bool EncodeMemberInfo(const MemberInfo& m, void* out, size_t size) {
    if (size < kMemberInfoSize) return false;
    ByteWriter w(out, size);
    WriteMemberInfo(w, m);
    return w.ok();
}

bool ReadMemberInfo(ByteReader& in, MemberInfo& m) {
    m = MemberInfo{};
    if (in.remaining() < kMemberInfoSize || !in.ok()) {
        // Asks for more than remains, so the reader itself is marked failed and later reads from
        // it are not taken as good.
        in.Skip(kMemberInfoSize);
        return false;
    }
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

bool DecodeMemberInfo(const void* data, size_t size, MemberInfo& out) {
    ByteReader in(data, size);
    return ReadMemberInfo(in, out);
}

MemberAddress MemberSendAddress(const MemberRecord& r, uint32_t own_public_address) {
    if (BehindSameNat(r, own_public_address)) {
        return MemberAddress{r.alt_private_address ? r.alt_private_address : r.private_address,
                             r.alt_private_port ? r.alt_private_port : r.private_port};
    }
    return MemberAddress{r.public_address, r.alt_public_port ? r.alt_public_port : r.public_port};
}

bool IsPrivateOrLinkLocal(uint32_t address) {
    const uint32_t a = ntohl(address);
    return (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8 || (a >> 16) == 0xa9fe;
}

bool PeerSourceFits(const MemberRecord& r, uint32_t own_public_address, uint32_t source_address) {
    if (!BehindSameNat(r, own_public_address)) return source_address == r.public_address;
    return source_address == r.private_address || IsPrivateOrLinkLocal(source_address);
}

bool LearnPeerSource(MemberRecord& r, uint32_t own_public_address, uint32_t source_address,
                     uint16_t source_port) {
    // Has to come before any store: the send rule prefers learned values, so a source that does
    // not fit would turn the member's traffic elsewhere.
    if (!PeerSourceFits(r, own_public_address, source_address)) return false;
    if (!BehindSameNat(r, own_public_address)) {
        if (source_port == r.public_port || source_port == r.alt_public_port) return false;
        // The newest port replaces the earlier one; a single mapping is remembered.
        r.alt_public_port = source_port;
        return true;
    }
    if (source_address == r.private_address && source_port == r.private_port) return false;
    // A repeat of the learned pair is no change, while a new source overwrites both halves
    // together.
    if (source_address == r.alt_private_address && source_port == r.alt_private_port) return false;
    r.alt_private_address = source_address;
    r.alt_private_port = source_port;
    return true;
}

namespace {

bool HasAltPrivate(const MemberRecord& r) {
    return r.alt_private_address != 0 || r.alt_private_port != 0;
}

// The learned private pair as the send rule reads it: each half falls back on its own.
MemberAddress AltPrivate(const MemberRecord& r) {
    return MemberAddress{r.alt_private_address ? r.alt_private_address : r.private_address,
                         r.alt_private_port ? r.alt_private_port : r.private_port};
}

}  // namespace

bool IsMemberEndpoint(const MemberRecord& r, uint32_t address, uint16_t port) {
    const MemberAddress a{address, port};
    if (a == MemberAddress{r.public_address, r.public_port}) return true;
    // The zero test keeps port 0 from counting as a learned port.
    if (r.alt_public_port != 0 && a == MemberAddress{r.public_address, r.alt_public_port})
        return true;
    if (a == MemberAddress{r.private_address, r.private_port}) return true;
    return HasAltPrivate(r) && a == AltPrivate(r);
}

void MemberAddressList::Add(MemberAddress a) {
    for (const MemberAddress& have : *this)
        if (have == a) return;
    // MemberCloseAddresses adds at most three entries, so it stays below the capacity of four; an
    // entry past the capacity would be left out silently.
    if (count < kCapacity) items[count++] = a;
}

MemberAddressList MemberCloseAddresses(const MemberRecord& r, uint32_t own_public_address) {
    MemberAddressList list;
    if (BehindSameNat(r, own_public_address)) {
        list.Add({r.private_address, r.private_port});
    } else {
        list.Add({r.public_address, r.public_port});
    }
    if (r.alt_public_port != 0) list.Add({r.public_address, r.alt_public_port});
    if (HasAltPrivate(r)) list.Add(AltPrivate(r));
    return list;
}
