/*
 * Cuts a byte stream, fed in pieces of any size, into whole messages for a sink. Bytes gather in a
 * staging array, and an unfinished message above the large threshold moves to a heap buffer that
 * later bytes fill directly. Finished large buffers are kept as spares for reuse. A bad length or
 * failed allocation breaks the stream until Reset.
 */
#include "common/peerlink/peerstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

PeerStream::~PeerStream() {
    Reset();
    FreeSpares();
}

void PeerStream::FreeSpares() {
    while (LargeBuffer* b = spares_) {
        spares_ = b->next;
        std::free(b);
    }
}

size_t PeerStream::spare_count() const {
    size_t n = 0;
    for (const LargeBuffer* b = spares_; b; b = b->next) ++n;
    return n;
}

void PeerStream::Reset() {
    if (large_) {
        large_->next = spares_;
        spares_ = large_;
        large_ = nullptr;
    }
    staged_ = 0;
    broken_ = false;
}

PeerStream::LargeBuffer* PeerStream::TakeLarge(uint32_t length) {
    // link addresses the pointer that leads to b, so the head and later spares are unlinked the
    // same way.
    LargeBuffer** link = &spares_;
    for (LargeBuffer* b = spares_; b; link = &b->next, b = b->next) {
        if (b->capacity >= length) {
            *link = b->next;
            return b;
        }
    }
    // None holds it: spares that are too small would only pile up, one per size ever seen.
    FreeSpares();
    uint32_t capacity = (length / kLargeGranule + 1) * kLargeGranule;
    void* memory = std::malloc(sizeof(LargeBuffer) + capacity);
    if (!memory) return nullptr;
    LargeBuffer* b = new (memory) LargeBuffer;
    b->next = nullptr;
    b->capacity = capacity;
    return b;
}

PeerStream::Result PeerStream::Feed(const uint8_t* data, size_t size, PeerMessageSink& sink) {
    if (broken_) return Result::kBroken;
    while (size > 0) {
        if (large_) {
            LargeBuffer* b = large_;
            size_t n = std::min<size_t>(b->length - b->offset, size);
            std::memcpy(b->bytes() + b->offset, data, n);
            b->offset += static_cast<uint32_t>(n);
            data += n;
            size -= n;
            if (b->offset == b->length) {
                // Parked before the callback, with its bytes still intact. The sink must copy what
                // it keeps, as the next large message may reuse the buffer.
                large_ = nullptr;
                b->next = spares_;
                spares_ = b;
                sink.OnPeerMessage(b->bytes(), b->length);
            }
            // Bytes after the large message are cut at once, not held for the next datagram.
            continue;
        }
        // Progress relies on kLargeThreshold not exceeding kStagingSize; otherwise a full array
        // could hold an unfinished message and n would stay 0.
        size_t n = std::min(size, kStagingSize - staged_);
        std::memcpy(staging_ + staged_, data, n);
        staged_ += n;
        data += n;
        size -= n;
        Result r = Cut(sink);
        if (r != Result::kOk) {
            Reset();
            // Set after Reset, which clears it.
            broken_ = true;
            return r;
        }
    }
    return Result::kOk;
}

PeerStream::Result PeerStream::Cut(PeerMessageSink& sink) {
    size_t pos = 0;
    proto::PeerHeader header;
    while (proto::ReadPeerHeader(staging_ + pos, staged_ - pos, &header)) {
        // The length includes the header, so the lower bound also ensures that pos advances.
        if (header.length < proto::kPeerHeaderSize || header.length > kMaxMessage)
            return Result::kBadLength;
        if (header.length > staged_ - pos) break;
        sink.OnPeerMessage(staging_ + pos, header.length);
        pos += header.length;
    }
    size_t rest = staged_ - pos;
    // With less than a header left, header may still describe the previous message, so rest is
    // tested first.
    if (rest >= proto::kPeerHeaderSize && header.length > kLargeThreshold) {
        LargeBuffer* b = TakeLarge(header.length);
        if (!b) return Result::kNoMemory;
        std::memcpy(b->bytes(), staging_ + pos, rest);
        b->length = header.length;
        b->offset = static_cast<uint32_t>(rest);
        large_ = b;
        staged_ = 0;
        return Result::kOk;
    }
    std::memmove(staging_, staging_ + pos, rest);
    staged_ = rest;
    return Result::kOk;
}
