/*
 * Turns a byte stream into whole frames for a sink, in one of three states: collecting in the
 * staging area, filling a partial frame's own buffer, or dropping the bytes of a frame that got
 * none. ReadArea chooses the destination by state and Commit accounts for the bytes by the same
 * state, so each read must be committed before the next. The sink must outlive the cutter, whose
 * destructor may still return a buffer to it.
 */
#include "common/framecutter.h"

#include <algorithm>
#include <cstring>

#include "proto/packetheader.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;

FrameCutter::FrameCutter(FrameSink* sink, size_t staging_size)
    : sink_(sink),
      staging_size_(std::max(staging_size, PacketHeader::kSize)),
      staging_(new uint8_t[staging_size_]) {}

FrameCutter::~FrameCutter() {
    Reset();
}

// Leaves oversized_ alone, so the caller can still ask for the reason after a failed Commit.
void FrameCutter::Reset() {
    if (partial_) sink_->ReturnFrameBuffer(partial_);
    partial_ = nullptr;
    count_ = 0;
    skip_ = 0;
}

size_t FrameCutter::pending() const {
    return partial_ ? partial_->offset : count_;
}

uint8_t* FrameCutter::ReadArea(size_t* room) {
    if (partial_) {
        *room = partial_->length - partial_->offset;
        return partial_->frame() + partial_->offset;
    }
    if (skip_ > 0) {
        // Dropped bytes pass through the staging area, never beyond the skipped frame.
        *room = static_cast<size_t>(std::min<uint64_t>(skip_, staging_size_));
        return staging_.get();
    }
    *room = staging_size_ - count_;
    return staging_.get() + count_;
}

bool FrameCutter::Commit(size_t n) {
    oversized_ = false;
    size_t room = 0;
    ReadArea(&room);
    if (n > room) {  // the reader wrote past the area it was given
        Reset();
        return false;
    }
    if (n == 0) return true;
    if (partial_) {
        partial_->offset += static_cast<uint32_t>(n);
        if (partial_->offset < partial_->length) return true;
        PacketBuffer* frame = partial_;
        // Cleared before the call because the sink now owns the frame; otherwise Reset would
        // return the same buffer again.
        partial_ = nullptr;
        if (!sink_->OnFrame(frame)) {
            Reset();
            return false;
        }
        return true;
    }
    if (skip_ > 0) {
        skip_ -= n;
        return true;
    }
    count_ += n;
    if (!CutStaged()) {
        Reset();
        return false;
    }
    return true;
}

bool FrameCutter::CutStaged() {
    const uint8_t* base = staging_.get();
    size_t pos = 0;
    while (count_ - pos >= PacketHeader::kSize) {
        PacketHeader header;
        PacketHeader::Decode(base + pos, count_ - pos, &header);
        if (header.length > kMaxPacketBody) {
            oversized_ = true;
            return false;
        }
        // Below the cap, header plus body fits 32 bits.
        uint32_t frame_length = static_cast<uint32_t>(PacketHeader::kSize) + header.length;
        size_t at_hand = count_ - pos;
        if (at_hand < frame_length) {
            // Header here, body still coming: the rest goes straight into the frame's buffer.
            PacketBuffer* frame = sink_->TakeFrameBuffer(frame_length);
            if (frame) {
                std::memcpy(frame->frame(), base + pos, at_hand);
                frame->length = frame_length;
                frame->offset = static_cast<uint32_t>(at_hand);
                partial_ = frame;
            } else {
                // A 5000-byte frame with 1200 bytes at hand leaves 3800 to drop.
                skip_ = frame_length - at_hand;
            }
            // The incomplete frame is the last thing staged, so staging is now empty.
            count_ = 0;
            return true;
        }
        // Advanced before the sink is asked, so that kUsed can go straight on to the next frame;
        // the frame itself starts at pos - frame_length.
        pos += frame_length;
        FrameSink::Staged staged = sink_->OnStagedFrame(base + pos - frame_length, frame_length);
        if (staged == FrameSink::Staged::kStop) return false;
        if (staged == FrameSink::Staged::kUsed) continue;
        PacketBuffer* frame = sink_->TakeFrameBuffer(frame_length);
        // Without a buffer this frame is dropped, and cutting goes on with the next.
        if (frame) {
            std::memcpy(frame->frame(), base + pos - frame_length, frame_length);
            frame->length = frame_length;
            frame->offset = frame_length;
            if (!sink_->OnFrame(frame)) return false;
        }
    }
    size_t rest = count_ - pos;
    // The rest is shorter than a header, so moving it to the front leaves room for the next read.
    // The ranges may overlap, hence memmove.
    if (rest > 0 && pos > 0) std::memmove(staging_.get(), base + pos, rest);
    count_ = rest;
    return true;
}

bool FrameCutter::Feed(const uint8_t* data, size_t size) {
    while (size > 0) {
        size_t room = 0;
        uint8_t* area = ReadArea(&room);
        // ReadArea gives at least one byte of room, so each pass makes progress.
        size_t n = std::min(room, size);
        std::memcpy(area, data, n);
        if (!Commit(n)) return false;
        data += n;
        size -= n;
    }
    return true;
}
