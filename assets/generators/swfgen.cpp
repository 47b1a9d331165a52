// Writes the converter folder's blank movie (blank.swf): the document movie format with no
// pages, which the document viewer shows while nothing is shared.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wholefile.h"
#include "common/swfmovie.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> movie = BuildSwfMovie({});
    const std::string path = std::string(argv[1]) + "/blank.swf";
    if (movie.empty() || !WriteFileAtomically(path, movie.data(), movie.size())) {
        std::fprintf(stderr, "swfgen: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
