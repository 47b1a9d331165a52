// One room member as the room server reports it (MemberRecord, 98 bytes on the wire) and the
// 48-byte MemberInfo that the room client is told about, with their field-by-field codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ByteReader;
class ByteWriter;

inline constexpr size_t kMemberRecordSize = 98;
inline constexpr size_t kMemberInfoSize = 48;
inline constexpr size_t kMemberNameSize = 20;
inline constexpr size_t kMemberKeySize = 8;            // {user id, room id}
inline constexpr size_t kMemberRecordUnreadSize = 28;  // bytes 50..77: carried by the server only
inline constexpr size_t kMemberRecordNameOffset = 78;

// Local flags word: set once the member has answered over UDP.
inline constexpr uint32_t kMemberAnswered = 0x40;
// Rights bits the relay itself tests.
inline constexpr uint32_t kRightTeacher = 1;
inline constexpr uint32_t kRightSpeak = 4;

// Identifies a member: the same user id in two rooms is two members.
struct MemberKey {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    friend bool operator==(const MemberKey&, const MemberKey&) = default;
};

// Addresses are kept in network byte order (as in in_addr.s_addr); ports are plain values.
struct MemberRecord {
    uint32_t user_id;
    uint32_t room_id;
    uint32_t public_address;  // as the room server sees the member
    uint16_t public_port;
    uint16_t alt_public_port;  // learned from the member's own packets; 0 = none
    uint32_t gateway;
    uint32_t private_address;      // the member's interface address
    uint32_t alt_private_address;  // learned from its packets; 0 = none
    uint16_t private_port;
    uint16_t alt_private_port;  // 0 = none
    uint32_t rights;
    uint32_t local_flags;
    uint32_t video_fourcc;  // 0 = no camera
    uint16_t video_width;
    uint16_t video_height;
    uint16_t video_bits;
    char name[kMemberNameSize];  // up to its first NUL, at most the whole field

    MemberKey key() const { return MemberKey{user_id, room_id}; }
    std::string_view Name() const;
    // Cuts the text so that a NUL always fits in the field.
    void SetName(std::string_view text);
};

// Reads the 98 bytes at the reader's cursor; false (reader failed) when fewer remain.
bool ReadMemberRecord(ByteReader& in, MemberRecord& out);
// A record from the start of a body; bytes after the first 98 are not part of it.
bool DecodeMemberRecord(const void* data, size_t size, MemberRecord& out);
// Writes 98 bytes; the unread bytes go out as zeros and the name NUL-terminated.
void WriteMemberRecord(ByteWriter& out, const MemberRecord& record);
bool EncodeMemberRecord(const MemberRecord& record, void* out, size_t size);

// What the room client is told of a member (local UserEnter and UserPresent bodies).
struct MemberInfo {
    uint32_t user_id;
    uint32_t private_address;
    uint16_t private_port;
    uint32_t rights;
    uint32_t state;
    uint32_t video_fourcc;
    uint16_t video_width;
    uint16_t video_height;
    uint16_t video_bits;
    char name[kMemberNameSize];

    std::string_view Name() const;
};

MemberInfo MemberInfoOf(const MemberRecord& record, uint32_t state = 0);
void WriteMemberInfo(ByteWriter& out, const MemberInfo& info);
bool EncodeMemberInfo(const MemberInfo& info, void* out, size_t size);
bool ReadMemberInfo(ByteReader& in, MemberInfo& out);
bool DecodeMemberInfo(const void* data, size_t size, MemberInfo& out);

struct MemberAddress {
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    friend bool operator==(const MemberAddress&, const MemberAddress&) = default;
};

// Behind the own NAT when the member's public address is the own one.
inline bool BehindSameNat(const MemberRecord& r, uint32_t own_public_address) {
    return r.public_address == own_public_address;
}

// Where UDP traffic for the member goes: learned addresses win over reported ones.
MemberAddress MemberSendAddress(const MemberRecord& r, uint32_t own_public_address);

// 10/8, 172.16/12, 192.168/16 or 169.254/16 (network order).
bool IsPrivateOrLinkLocal(uint32_t address);

// Whether the member's datagrams can come from this address: behind another NAT (or with no
// NAT) only from its public address; behind the own NAT only from its private address or
// another private or link-local one. Anything else is someone naming the member.
bool PeerSourceFits(const MemberRecord& r, uint32_t own_public_address, uint32_t source_address);

// Learns from the source of a member's datagram: another NAT's port mapping becomes the
// alternate public port; inside the own NAT a differing source becomes the alternate private
// pair. Sources that do not fit the member (PeerSourceFits) teach nothing. True when a field
// changed.
bool LearnPeerSource(MemberRecord& r, uint32_t own_public_address, uint32_t source_address,
                     uint16_t source_port);

// One of the endpoints the member is known under: its public pair, its public address with the
// learned port, its private pair, or the learned private pair.
bool IsMemberEndpoint(const MemberRecord& r, uint32_t address, uint16_t port);

// The connections to drop when the member leaves: the one the send-address rule contacts, then
// every learned alternate (whichever side it was learned on), each once.
struct MemberAddressList {
    static constexpr size_t kCapacity = 4;
    MemberAddress items[kCapacity];
    size_t count = 0;
    const MemberAddress* begin() const { return items; }
    const MemberAddress* end() const { return items + count; }
    void Add(MemberAddress a);  // skips duplicates
};
MemberAddressList MemberCloseAddresses(const MemberRecord& r, uint32_t own_public_address);
