// The document movie reader on arbitrary files: movies come from other members. Whatever it
// accepts must describe pages that either inflate to exactly their size or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/swfmovie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SwfMovie movie;
    if (!movie.Parse({data, size})) {
        if (movie.PageCount() != 0) std::abort();
        return 0;
    }
    std::vector<uint32_t> pixels;
    // A few pages are enough to reach every path; a movie of thousands would only slow the run.
    for (size_t i = 0; i < movie.PageCount() && i < 4; ++i) {
        const SwfPageInfo& page = movie.Page(i);
        if (page.width == 0 || page.height == 0 || page.width > kSwfMaxPictureSide ||
            page.height > kSwfMaxPictureSide ||
            page.data_offset + page.data_size < page.data_offset)
            std::abort();
        if (movie.DecodePage(i, &pixels)) {
            if (pixels.size() != size_t(page.width) * page.height) std::abort();
        } else if (!pixels.empty()) {
            std::abort();
        }
    }
    return 0;
}
