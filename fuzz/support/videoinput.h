// The input layout of the video frame target, shared with the seed generator.
//
//   byte 0          the announced stream: an index into kVideoStreams; any other value takes
//                   the next 7 bytes as a member could announce them (u16 width, u16 height,
//                   u16 bits, u8 unused)
//   then frames     u16 length (little-endian), then that many bytes: a VideoFrame body as
//                   the relay service delivers it
#pragma once

#include <cstdint>

namespace fuzzvideo {

struct Stream {
    int32_t width, height, bits;
};
inline constexpr Stream kVideoStreams[] = {{320, 240, 24}, {176, 144, 24}, {64, 48, 24},
                                           {16, 16, 24},   {1, 1, 24}};
inline constexpr uint8_t kRawStream = 0xFF;
inline constexpr size_t kRawStreamBytes = 7;

}  // namespace fuzzvideo
