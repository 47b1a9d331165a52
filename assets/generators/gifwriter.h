// A small GIF89a writer: indexed frames with their own place, delay, disposal and transparent
// index, LZW-coded. Used by the face picture generator and by tests that need GIF files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifw {

struct Frame {
    int left = 0, top = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> indices;  // width * height palette indices, row by row
    bool has_control = true;       // write a graphic control extension
    int delay = 10;                // hundredths of a second
    int disposal = 0;              // 0 to 7
    int transparent = -1;          // palette index shown as transparent, -1 none
    std::vector<uint32_t> local_palette;  // 0xRRGGBB; empty: the global one
};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> palette;  // the global colour table, 0xRRGGBB; empty: none
    int background = 0;             // index into the global table
    int loops = 0;                  // 0: forever; -1: no loop extension
    std::vector<Frame> frames;
};

// A frame of one palette index throughout.
Frame SolidFrame(int left, int top, int width, int height, uint8_t index, int delay, int disposal);

// Bits per index of a colour table holding `colours` entries (1 to 8).
int TableBits(size_t colours);
// The LZW-coded data of an image (without the code size byte and sub-block framing).
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& indices, int min_code_size);
// The whole file.
std::vector<uint8_t> Encode(const Picture& picture);

}  // namespace gifw
