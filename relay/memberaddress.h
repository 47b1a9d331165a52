// The relay's view of a member's addresses: where its datagrams go, which sources may speak
// for it, and what its own packets teach. The record itself is the wire's (proto/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/memberrecord.h"
#include "proto/values.h"

using proto::MemberInfo;
using proto::MemberInfoOf;
using proto::MemberKey;
using proto::MemberRecord;

// Local flags word: set once the member has answered over UDP.
inline constexpr uint32_t kMemberAnswered = 0x40;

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
