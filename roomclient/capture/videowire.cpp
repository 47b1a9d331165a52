/*
 * Reads and writes the two video bodies one field at a time; each Encode and its Decode must keep
 * the same fields in the same order.
 */
#include "roomclient/capture/videowire.h"

namespace videowire {

bool Decode(std::span<const uint8_t> body, VideoFrame& out) {
    ByteReader in(body.data(), body.size());
    out.sender = in.U32();
    out.room_id = in.U32();
    const uint32_t length = in.U32();
    out.raw_size = in.U32();
    out.flags = in.U32();
    // Short input shows only here, so out may be partly overwritten on false. Of a 50-byte body 30
    // bytes remain after the head, and a length of 31 is refused.
    if (!in.ok() || length > in.remaining()) return false;
    out.data = body.subspan(kVideoFrameHeaderSize, length);
    return true;
}

size_t EncodedSize(const VideoFrame& frame) {
    return kVideoFrameHeaderSize + frame.data.size();
}

bool Encode(const VideoFrame& frame, ByteWriter& w) {
    // The length field has 32 bits; a larger frame is refused before anything is written.
    if (frame.data.size() > UINT32_MAX) return false;
    w.U32(frame.sender);
    w.U32(frame.room_id);
    w.U32(static_cast<uint32_t>(frame.data.size()));
    w.U32(frame.raw_size);
    w.U32(frame.flags);
    w.Bytes(frame.data.data(), frame.data.size());
    return w.ok();
}

bool Decode(std::span<const uint8_t> body, VideoStreamInfo& out) {
    ByteReader in(body.data(), body.size());
    out.user_id = in.U32();
    out.room_id = in.U32();
    out.fourcc = in.U32();
    out.width = in.U16();
    out.height = in.U16();
    out.bits = in.U16();
    // On false, out may hold partly read values.
    return in.ok();
}

size_t EncodedSize(const VideoStreamInfo&) {
    return kVideoStreamInfoSize;
}

bool Encode(const VideoStreamInfo& info, ByteWriter& w) {
    w.U32(info.user_id);
    w.U32(info.room_id);
    w.U32(info.fourcc);
    w.U16(info.width);
    w.U16(info.height);
    w.U16(info.bits);
    return w.ok();
}

}  // namespace videowire
