// The two local-link bodies of video: a coded frame and a stream's announcement. The relay
// service fills in the sender and room; the room client leaves them 0 when it sends.
// (Named and shaped as the wire library's records, which take their place once they are in.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace videowire {

inline constexpr uint16_t kVideoFrameType = 10;
inline constexpr uint16_t kVideoStreamInfoType = 11;

// 20 bytes, then n bytes of coded frame.
inline constexpr size_t kVideoFrameHeaderSize = 20;
inline constexpr uint32_t kVideoKeyFrame = 1;  // bit 0 of the flags
struct VideoFrame {
    uint32_t sender = 0;
    uint32_t room_id = 0;
    uint32_t raw_size = 0;  // bytes of the uncompressed frame
    uint32_t flags = 0;     // kVideoKeyFrame
    std::span<const uint8_t> data;
};

// Refuses a body shorter than the head and a length field that reaches past the body (bytes
// after the coded frame are ignored). out.data points into body.
bool Decode(std::span<const uint8_t> body, VideoFrame& out);
size_t EncodedSize(const VideoFrame& frame);
bool Encode(const VideoFrame& frame, ByteWriter& w);

inline constexpr size_t kVideoStreamInfoSize = 18;
struct VideoStreamInfo {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t fourcc = 0;  // 0: the camera is off
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bits = 0;
};

bool Decode(std::span<const uint8_t> body, VideoStreamInfo& out);
size_t EncodedSize(const VideoStreamInfo& info);
bool Encode(const VideoStreamInfo& info, ByteWriter& w);

}  // namespace videowire
