// The two local-link bodies of video: a coded frame and a stream's announcement. The relay
// service fills in the sender and room; the room client leaves them 0 when it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"

namespace videowire {

inline constexpr uint16_t kVideoFrameType = 10;
inline constexpr uint16_t kVideoStreamInfoType = 11;

// 20-byte head, then the coded frame.
struct VideoFrame {
    static constexpr size_t kHeadSize = 20;
    uint32_t sender_id = 0;
    uint32_t room_id = 0;
    uint32_t raw_size = 0;   // bytes of the uncompressed frame
    uint32_t key_field = 0;  // bit 0: a key frame
    std::span<const uint8_t> data;

    bool key() const { return (key_field & 1) != 0; }
};

// Refuses a body shorter than the head and a length field that reaches past the body (bytes
// after the coded frame are ignored). out.data points into body.
bool Decode(std::span<const uint8_t> body, VideoFrame& out);
size_t EncodedSize(const VideoFrame& frame);
bool Encode(const VideoFrame& frame, ByteWriter& w);

struct VideoStreamInfo {
    static constexpr size_t kSize = 18;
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
