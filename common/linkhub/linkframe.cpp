/*
 * Builds frames for sending and cuts received bytes back into frames. LinkFrameReader keeps
 * unfinished data at the front of one buffer: ReadArea makes room behind it, Commit delivers what
 * became whole and moves the rest forward, and Feed repeats the two for bytes already in memory.
 */
#include "common/linkhub/linkframe.h"

#include <algorithm>
#include <cstring>

#include "proto/bytes.h"

void LinkHeader::Encode(uint8_t out[kLinkHeaderSize]) const {
    ByteWriter w(out, kLinkHeaderSize);
    w.U16(type);
    w.U8(flags);
    w.U8(0);
    w.U32(length);
}

bool LinkHeader::Decode(const uint8_t* data, size_t size, LinkHeader* out) {
    if (!data || size < kLinkHeaderSize) return false;
    ByteReader r(data, kLinkHeaderSize);
    out->type = r.U16();
    out->flags = r.U8();
    r.U8();
    out->length = r.U32();
    return r.ok();
}

std::vector<uint8_t> LinkFrame(uint16_t type, uint8_t flags, const uint8_t* body, size_t length) {
    // A valid frame has at least its 8 header bytes, so an empty result is unmistakably a refusal.
    if (length > kLinkMaxBody) return {};
    std::vector<uint8_t> frame(kLinkHeaderSize + length);
    LinkHeader{type, flags, static_cast<uint32_t>(length)}.Encode(frame.data());
    // With length 0 the body pointer is not touched and may be null.
    if (length) std::memcpy(frame.data() + kLinkHeaderSize, body, length);
    return frame;
}

LinkFrameReader::LinkFrameReader() : buffer_(kInitialSize) {}

void LinkFrameReader::Reset() {
    count_ = 0;
    if (buffer_.size() > kInitialSize) {
        buffer_.resize(kInitialSize);
        buffer_.shrink_to_fit();
    }
}

uint8_t* LinkFrameReader::ReadArea(size_t* room) {
    LinkHeader header;
    // A frame larger than the buffer makes it grow to hold the frame whole; Commit refused
    // every header above the cap, so this stays bounded.
    if (LinkHeader::Decode(buffer_.data(), count_, &header)) {
        // A header announcing 100000 bytes needs 100008, so the initial 16384 grow to that.
        size_t need = kLinkHeaderSize + header.length;
        if (need > buffer_.size()) buffer_.resize(need);
    }
    *room = buffer_.size() - count_;
    return buffer_.data() + count_;
}

bool LinkFrameReader::Commit(size_t n, const FrameFn& on_frame) {
    // oversized() therefore speaks for the latest Commit only.
    oversized_ = false;
    if (n > buffer_.size() - count_) {
        Reset();
        return false;
    }
    count_ += n;
    size_t pos = 0;
    while (count_ - pos >= kLinkHeaderSize) {
        LinkHeader header;
        LinkHeader::Decode(buffer_.data() + pos, count_ - pos, &header);
        if (header.length > kLinkMaxBody) {
            oversized_ = true;
            Reset();
            return false;
        }
        size_t frame = kLinkHeaderSize + header.length;
        // The frame is incomplete; its bytes wait for the next Commit.
        if (count_ - pos < frame) break;
        if (!on_frame(header, buffer_.data() + pos + kLinkHeaderSize)) {
            Reset();
            return false;
        }
        pos += frame;
    }
    if (pos > 0) {
        // ReadArea expects a header at the buffer's start. With 30 bytes held and a 20-byte frame
        // delivered, the last 10 move to the front.
        std::memmove(buffer_.data(), buffer_.data() + pos, count_ - pos);
        count_ -= pos;
    }
    return true;
}

bool LinkFrameReader::Feed(const uint8_t* data, size_t size, const FrameFn& on_frame) {
    while (size > 0) {
        size_t room = 0;
        uint8_t* area = ReadArea(&room);
        size_t n = std::min(room, size);
        std::memcpy(area, data, n);
        if (!Commit(n, on_frame)) return false;
        data += n;
        size -= n;
    }
    return true;
}
