// A picture ready to be shown: 24-bit blue-green-red pixels, rows top-down (what a QImage of
// Format_BGR888 takes without a copy: QImage(bgr.data(), width, height, stride, ...)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/framepress.h"

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;  // bytes per row, a multiple of four
    std::vector<uint8_t> bgr;
};

// Copies one uncompressed 24-bit frame, bottom-up or top-down as its format says, into out
// (whose storage is reused). False, out unchanged, when the format is not a 24-bit frame or
// size is shorter than its image.
bool CopyToPicture(const uint8_t* pixels, size_t size, const FrameFormat& format, Picture& out);
