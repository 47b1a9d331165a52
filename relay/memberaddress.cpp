/*
 * Works out from a member's record where its datagrams go, which sources may speak for it and
 * which connections belong to it. The send, source and close rules turn on BehindSameNat, which
 * picks the private or the public side. LearnPeerSource writes the alternate fields into the
 * caller's record, and the other functions read them back, taking 0 as nothing learned. Nothing
 * here locks, so the caller must keep the record from changing during a call.
 */
#include "relay/memberaddress.h"

#include <arpa/inet.h>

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
    if (!PeerSourceFits(r, own_public_address, source_address)) return false;
    if (!BehindSameNat(r, own_public_address)) {
        // A known port reports no change, so true means the send address may now differ.
        if (source_port == r.public_port || source_port == r.alt_public_port) return false;
        r.alt_public_port = source_port;
        return true;
    }
    if (source_address == r.private_address && source_port == r.private_port) return false;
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
    if (r.alt_public_port != 0 && a == MemberAddress{r.public_address, r.alt_public_port})
        return true;
    if (a == MemberAddress{r.private_address, r.private_port}) return true;
    // Without the HasAltPrivate test AltPrivate would merely repeat the reported private pair,
    // because both halves fall back.
    return HasAltPrivate(r) && a == AltPrivate(r);
}

void MemberAddressList::Add(MemberAddress a) {
    for (const MemberAddress& have : *this)
        if (have == a) return;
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
    // May equal an entry already listed; Add then leaves it out.
    if (HasAltPrivate(r)) list.Add(AltPrivate(r));
    return list;
}
