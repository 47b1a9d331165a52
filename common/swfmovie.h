// The document movies that members share: a compressed SWF ("CWS") whose main timeline places
// one sprite, named "pages", that shows one page picture per frame. Each page is a lossless
// 32-bit bitmap (DefineBitsLossless, format 5) filling a rectangle of the page's size. A short
// script keeps the movie variables "vCurrentPage" and "vCurrentZoom" and reports the user's
// paging as FSCommand "onPageChanged", so that a player that runs scripts follows the same
// contract as our own viewer, which reads only this subset and runs no script.
//
// The reader takes movies from other members: every tag length, every picture size and the
// uncompressed length are checked against the file before anything is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kSwfMaxPictureSide = 8192;
inline constexpr uint64_t kSwfMaxPicturePixels = 32ull << 20;
inline constexpr size_t kSwfMaxPages = 10000;
// The largest movie read or written, uncompressed and as a file.
inline constexpr uint64_t kSwfMaxMovieBytes = 256ull << 20;
inline constexpr uint8_t kSwfVersion = 6;
inline constexpr uint32_t kSwfTwipsPerPixel = 20;  // the format's own unit: 1/20 of a pixel

// One page of a movie being written: its picture, compressed as the movie keeps it.
struct SwfPagePicture {
    uint32_t width = 0, height = 0;              // pixels
    uint32_t width_twips = 0, height_twips = 0;  // the page's size on the stage
    std::vector<uint8_t> zlib_pixels;            // width x height x (0, R, G, B), deflated
};

// Compresses a picture given as rows of 32-bit 0xAARRGGBB words (alpha is ignored: callers
// flatten transparent pictures first). The page is shown on the stage at the given size in
// twips. False for a size outside the limits or a failed compression.
bool EncodeSwfPage(const uint32_t* pixels, uint32_t width, uint32_t height, size_t stride_words,
                   uint32_t width_twips, uint32_t height_twips, SwfPagePicture* out,
                   int zlib_level = 1);

// The whole movie file, one sprite frame per page in order; no pages makes a blank movie.
// Empty when the pages do not fit the format's limits.
std::vector<uint8_t> BuildSwfMovie(std::span<const SwfPagePicture> pages);

struct SwfPageInfo {
    uint32_t width = 0, height = 0;
    uint32_t width_twips = 0, height_twips = 0;
    size_t data_offset = 0, data_size = 0;  // the deflated pixels inside the movie's body
};

class SwfMovie {
public:
    // Reads a whole file's bytes. False, with a short reason in *why, for anything that is not
    // a movie of this subset or does not add up; the object is then empty.
    bool Parse(std::span<const uint8_t> file, std::string* why = nullptr);

    size_t PageCount() const { return pages_.size(); }
    // index from 0
    const SwfPageInfo& Page(size_t index) const { return pages_.at(index); }
    uint32_t StageWidthTwips() const { return stage_width_; }
    uint32_t StageHeightTwips() const { return stage_height_; }

    // The pixels of a page (index from 0) as 0xFFRRGGBB words, width x height; false when its
    // data does not inflate to exactly that many pixels.
    bool DecodePage(size_t index, std::vector<uint32_t>* pixels) const;

private:
    void Clear();
    std::vector<uint8_t> body_;  // the movie after its 8-byte header, uncompressed
    std::vector<SwfPageInfo> pages_;
    uint32_t stage_width_ = 0, stage_height_ = 0;
};

// Reads the file (at most kSwfMaxMovieBytes) and parses it.
bool LoadSwfMovieFile(const std::string& path, SwfMovie* movie, std::string* why = nullptr);

