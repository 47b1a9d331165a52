// natlink's datagram parser on arbitrary bytes; what it accepts must encode back identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/natlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    natlink_wire::Packet packet;
    if (!natlink_wire::Parse(data, size, &packet)) return 0;
    uint8_t again[natlink_wire::kMaxDatagram];
    size_t n = natlink_wire::Encode(packet, again, sizeof again);
    if (n != size || std::memcmp(again, data, size) != 0) std::abort();
    return 0;
}
