// The GIF block walker of the animated picture control on arbitrary bytes: every frame it finds
// lies inside the data, each frame made standalone walks again as exactly that one frame placed
// at the origin, and the animation clock stays within the frames.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "roomclient/controls/gifblocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    GifLayout layout;
    if (!ParseGifLayout(bytes, layout)) {
        if (!layout.frames.empty()) std::abort();
        return 0;
    }
    for (const GifFrameBlock& f : layout.frames) {
        if (f.begin >= f.end || f.end > size) std::abort();
        std::vector<uint8_t> one = StandaloneGifFrame(bytes, layout, f);
        if (!f.has_image) {
            if (!one.empty()) std::abort();
            continue;
        }
        GifLayout again;
        if (!ParseGifLayout(one, again) || again.frames.size() != 1) std::abort();
        const GifFrameBlock& g = again.frames[0];
        if (again.table_size != layout.table_size || !g.has_image || g.left != 0 || g.top != 0 ||
            g.width != f.width || g.height != f.height || g.width != again.width ||
            g.height != again.height || g.delay != f.delay || g.disposal != f.disposal)
            std::abort();
    }
    GifClock clock(layout.frames);
    clock.Start();
    for (size_t i = 0; i < 4 * layout.frames.size() + 2; ++i) {
        GifClock::Step s = clock.Tick();
        if (!layout.frames.empty() && (s.frame < 0 || static_cast<size_t>(s.frame) >= layout.frames.size()))
            std::abort();
        if (s.interval_ms < 25 && !layout.frames.empty()) std::abort();
    }
    return 0;
}
