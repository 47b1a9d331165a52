// Messages from the room server.
#include "relay/relayservice.h"

int RelayService::OnServerPacket(uint16_t, const uint8_t*, uint32_t) { return 0; }

int RelayService::OnServerClosed() {
    ToClient(local_out::kServerLinkLost, nullptr, 0);
    return 0;
}

void RelayService::OnEncodedAudio(const uint8_t*, int) {}
void RelayService::OnSpeechEnded() {}
void RelayService::OnUserLeft(uint32_t, uint32_t) {}
