// The directory link's frame cutter on arbitrary bytes cut into arbitrary reads: no crash, no
// frame above the cap, every frame's body inside the bytes given, and an oversized header the
// only reason to stop.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/linkhub/linkframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: read size, and whether the callback stops at the third frame.
    size_t step = size_t(data[0] & 0x7F) + 1;
    bool stop_early = data[0] & 0x80;
    data += 1;
    size -= 1;
    LinkFrameReader reader;
    size_t frames = 0;
    uint64_t body_bytes = 0;
    auto on_frame = [&](const LinkHeader& h, uint8_t* body) {
        if (h.length > kLinkMaxBody) std::abort();
        if (h.length) {
            // Touch both ends: the body lies whole in the reader's buffer.
            volatile uint8_t first = body[0], last = body[h.length - 1];
            (void)first;
            (void)last;
        }
        body_bytes += h.length;
        ++frames;
        return !(stop_early && frames == 3);
    };
    uint64_t fed = 0;
    while (size > 0) {
        size_t room = 0;
        uint8_t* area = reader.ReadArea(&room);
        if (room == 0) std::abort();
        size_t n = std::min({room, step, size});
        std::memcpy(area, data, n);
        fed += n;
        if (!reader.Commit(n, on_frame)) {
            if (!reader.oversized() && !(stop_early && frames == 3)) std::abort();
            if (reader.pending() != 0) std::abort();
            break;
        }
        data += n;
        size -= n;
    }
    if (body_bytes + frames * kLinkHeaderSize + reader.pending() > fed) std::abort();
    return 0;
}
