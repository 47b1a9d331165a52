// Reaches the login handler the way the local dispatch does, for tests of the room server link.
#pragma once

#include <cstdint>
#include <vector>

#include "relay/relayservice.h"

struct RoomLinkProbe {
    static void Login(RelayService& service, const std::vector<uint8_t>& body) {
        service.OnLoginRequest(body.data(), static_cast<uint32_t>(body.size()));
    }
};
