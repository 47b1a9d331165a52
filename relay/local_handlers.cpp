// Messages from the room client.
#include "relay/relayservice.h"

int RelayService::OnLocalPacket(uint16_t, const uint8_t*, uint32_t) { return 0; }
