// Shared documents between the room client, the room server and the local cache.
#include "relay/relayservice.h"

// The body was checked by the local dispatch: its path length fits and the path ends in a NUL.
void RelayService::OnDocShareStart(const uint8_t*, uint32_t) {}
