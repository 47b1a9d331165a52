// Sets the service state that a login, the login reply and the room information would bring,
// so a handler can be tested without running those exchanges first.
#pragma once

#include "relay/relayservice.h"

struct RelayServiceTestAccess {
    static void SetLogin(RelayService& s, uint32_t user_id, uint32_t room_id) {
        s.own_user_id_ = user_id;
        s.own_room_id_ = room_id;
    }
    static void SetRights(RelayService& s, uint32_t rights) { s.own_rights_ = rights; }
    static void SetRoomFlags(RelayService& s, uint32_t flags) { s.room_flags_ = flags; }
    static void SetPublicAddress(RelayService& s, uint32_t address) {
        s.own_public_address_ = address;
    }
    // What the login's interface choice and the room information would keep.
    static void SetPrivateAddress(RelayService& s, uint32_t address) {
        s.private_address_ = address;
    }
    static void SetServerUdpPort(RelayService& s, uint16_t port) { s.server_udp_port_ = port; }
    // What a member arriving or leaving does after it changed the table.
    static void UpdateCapture(RelayService& s) { s.UpdateCapture(); }
};
