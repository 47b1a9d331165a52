// Every message handler of the local link (RelayService::OnLocalPacket) on arbitrary scripts of
// messages from the room client, after a set-up that the first byte chooses (see relayfuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/support/relayfuzz.h"
#include "fuzz/support/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzzrelay::FuzzRelay relay;
    relay.Setup(data[0]);
    relay.Run(data + 1, size - 1, fuzztables::kLocal, fuzzscript::Channel::kLocal);
    return 0;
}
