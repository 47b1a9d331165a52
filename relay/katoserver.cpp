#include "relay/katoserver.h"

int RunRelayService() { return 0; }
