// katops: the media relay service process.
#include "relay/katoserver.h"

int main() { return RunRelayService(); }
