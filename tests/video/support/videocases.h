// Frames and measures the video tests share (the fuzz seed generator codes its streams with them
// too).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/framepress.h"

namespace videotest {

// A camera frame: 24-bit rows, bottom-up, as the capture thread hands them on.
FrameFormat CameraFormat(int32_t width = 320, int32_t height = 240);
// Pattern frame n in CameraFormat(width, height).
std::vector<uint8_t> PatternFrame(uint32_t n, int32_t width = 320, int32_t height = 240);

// Peak signal-to-noise ratio in dB over every byte of two equal-sized frames.
double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

struct CodedFrame {
    std::vector<uint8_t> bytes;
    bool key = false;
};
inline constexpr uint32_t kNoForcedKey = 0xFFFFFFFF;
// Pattern frames 0 .. count-1 coded as the camera codes them; frame forced_key is asked to be a
// key frame, as when sending turns on.
std::vector<CodedFrame> CodedPattern(uint32_t count, int32_t width = 320, int32_t height = 240,
                                     uint32_t forced_key = kNoForcedKey);
// A VideoFrame body around a coded frame of a raw_size-byte picture.
std::vector<uint8_t> FrameBody(std::span<const uint8_t> coded, bool key,
                               uint32_t raw_size = 230400);

// Offset of the first picture start code (00 00 01 B6), or -1; and how many there are.
long PictureStart(std::span<const uint8_t> coded);
int PictureCount(std::span<const uint8_t> coded);
// Whether the frame's first picture is intra coded (a key frame), read from the bitstream.
bool IntraPicture(std::span<const uint8_t> coded);

}  // namespace videotest
