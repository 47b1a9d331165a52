// The converted-document cache target's fixed files: the source is the document target's shared
// document; the movie made from it lies at a fixed path with fixed contents, so that the seeds'
// records can name it and hit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/docfile.h"
#include "platform/wholefile.h"
#include "common/swfmovie.h"

namespace fuzzcache {

inline constexpr const char* kMoviePath = "/tmp/kato-fuzz-movie.swf";

// Two small pages of a document movie.
inline std::vector<uint8_t> MovieBytes() {
    std::vector<SwfPagePicture> pages(2);
    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<uint32_t> pixels(6 * 4, i ? 0xff2040c0u : 0xffc04020u);
        EncodeSwfPage(pixels.data(), 6, 4, 6, 120, 80, &pages[i]);
    }
    return BuildSwfMovie(pages);
}

inline void WriteFiles() {
    fuzzdoc::WriteSharedDocument();
    const std::vector<uint8_t> movie = MovieBytes();
    WriteFileAtomically(kMoviePath, movie.data(), movie.size());
}

}  // namespace fuzzcache
