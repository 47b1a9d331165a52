// Peer contact: what the room server's address reports do to the own and the members' public
// addresses. Making contact, and the shared documents, come with their own handlers.
#include "common/bytes.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

constexpr uint32_t kAddressInfoMin = 18;
constexpr uint32_t kAddressConfirmed = 1;  // the member's public address, contact it
constexpr uint32_t kAddressKnown = 3;      // the public address only

}  // namespace

void RelayService::OnAddressInfo(const uint8_t* body, uint32_t length) {
    if (length < kAddressInfoMin) return;
    ByteReader in(body, length);
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    uint32_t kind = in.U32();
    uint32_t address = in.Raw32();
    uint16_t port = in.U16();
    if (!in.ok() || (kind != kAddressConfirmed && kind != kAddressKnown)) return;
    if (user_id == own_user_id_ && room_id == own_room_id_) {
        own_public_address_ = address;  // the port is the server's business
        return;
    }
    MemberRecord after;
    if (!users_.set_public_address(MemberKey{user_id, room_id}, address, port, &after)) return;
    if (kind == kAddressConfirmed) ConnectMember(after);
}

void RelayService::ConnectMember(const MemberRecord&) {}
