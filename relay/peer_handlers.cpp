// UDP messages from other members' relay services and the room server's UDP endpoint.
#include "relay/relayservice.h"

bool RelayService::OnPeerPacket(uint32_t, uint16_t, uint16_t, const uint8_t*, uint32_t) {
    return true;
}
