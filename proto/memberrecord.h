// One room member as the room server reports it (MemberRecord, 98 bytes: the body of
// NewUserEnter, ExistingUser and PeerAddedNotice and the tail of AddPeerReply) and the 48-byte
// MemberInfo the room client is told about (UserEnter, UserPresent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "proto/bytes.h"

namespace proto {

inline constexpr size_t kMemberRecordSize = 98;
inline constexpr size_t kMemberInfoSize = 48;
inline constexpr size_t kMemberNameSize = 20;
inline constexpr size_t kMemberKeySize = 8;            // {user id, room id}
inline constexpr size_t kMemberRecordUnreadSize = 28;  // bytes 50..77: carried by the server only
inline constexpr size_t kMemberRecordNameOffset = 78;

// {user id, room id}: identifies a member (the same user id in two rooms is two members). Also
// the 8-byte body of LeaveRoom, UserLeft, HandRaiseRelay, MuteAllRequest, DismissMember and
// DismissRequest, AddPeerRelay, Hello and HelloAck, and the local HandRaise and PeerAdded.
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
    uint32_t rights;            // RightsFlags
    uint32_t local_flags;       // the relay's own; what the server sends here means nothing
    uint32_t video_fourcc;      // 0 = no camera
    uint16_t video_width;
    uint16_t video_height;
    uint16_t video_bits;
    char name[kMemberNameSize];  // up to its first NUL, at most the whole field

    MemberKey key() const { return MemberKey{user_id, room_id}; }
    std::string_view Name() const;
    // Cuts the text so that a NUL always fits in the field.
    void SetName(std::string_view text);
};

// What the room client is told of a member.
struct MemberInfo {
    uint32_t user_id;
    uint32_t private_address;
    uint16_t private_port;
    uint32_t rights;
    uint32_t state;  // 0 on the wire; the room client keeps its own bits here
    uint32_t video_fourcc;
    uint16_t video_width;
    uint16_t video_height;
    uint16_t video_bits;
    char name[kMemberNameSize];

    std::string_view Name() const;
};

MemberInfo MemberInfoOf(const MemberRecord& record, uint32_t state = 0);

// Each reads its record from the start of the bytes and ignores what follows it (a MemberRecord
// is also the tail of a longer body); false for fewer bytes or a body above the TCP frame limit.
bool Decode(std::span<const uint8_t> bytes, MemberKey& out);
inline size_t EncodedSize(const MemberKey&) {
    return kMemberKeySize;
}
bool Encode(const MemberKey& key, ByteWriter& w);

bool Decode(std::span<const uint8_t> bytes, MemberRecord& out);
inline size_t EncodedSize(const MemberRecord&) {
    return kMemberRecordSize;
}
// The unread bytes go out as zeros and the name NUL-terminated.
bool Encode(const MemberRecord& record, ByteWriter& w);

bool Decode(std::span<const uint8_t> bytes, MemberInfo& out);
inline size_t EncodedSize(const MemberInfo&) {
    return kMemberInfoSize;
}
bool Encode(const MemberInfo& info, ByteWriter& w);

}  // namespace proto
