// Writes the converter folder's blank movie (blank.swf): the document movie format with no
// pages, which the document viewer shows while nothing is shared. With --sample it writes a
// movie of a few plain pages instead (page k carries k dark bars), for the demonstration run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wholefile.h"
#include "common/swfmovie.h"

namespace {

std::vector<uint8_t> SampleMovie(int count) {
    constexpr uint32_t kWidth = 298, kHeight = 421;  // half of A4 at 72 points per inch
    const uint32_t backs[] = {0xffffe0e0, 0xffe0ffe0, 0xffe0e0ff, 0xfffff0c0};
    std::vector<SwfPagePicture> pages;
    for (int k = 1; k <= count; ++k) {
        std::vector<uint32_t> px(size_t(kWidth) * kHeight, backs[(k - 1) % 4]);
        for (uint32_t bar = 0; bar < uint32_t(k); ++bar)
            for (uint32_t y = 40; y < 200; ++y)
                for (uint32_t x = 40 + bar * 30; x < 60 + bar * 30 && x < kWidth; ++x)
                    px[size_t(y) * kWidth + x] = 0xff303030;
        SwfPagePicture page;
        if (!EncodeSwfPage(px.data(), kWidth, kHeight, kWidth, kWidth * kSwfTwipsPerPixel,
                           kHeight * kSwfTwipsPerPixel, &page))
            return {};
        pages.push_back(std::move(page));
    }
    return BuildSwfMovie(pages);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint8_t> movie;
    std::string path;
    if (argc == 4 && std::string(argv[1]) == "--sample") {
        const int count = std::atoi(argv[2]);
        if (count < 1 || count > 8) {
            std::fprintf(stderr, "swfgen: 1 to 8 sample pages\n");
            return 2;
        }
        movie = SampleMovie(count);
        path = argv[3];
    } else if (argc == 2) {
        movie = BuildSwfMovie({});
        path = std::string(argv[1]) + "/blank.swf";
    } else {
        std::fprintf(stderr, "usage: %s <folder> | --sample <pages> <file>\n", argv[0]);
        return 2;
    }
    if (movie.empty() || !WriteFileAtomically(path, movie.data(), movie.size())) {
        std::fprintf(stderr, "swfgen: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
