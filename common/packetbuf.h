// Pooled packet buffers shared by the framed TCP links: a buffer holds one frame (header slot
// plus body), the pool is a first-fit free list that never shrinks, the queue hands buffers from
// one thread to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/packetheader.h"
#include "platform/sync.h"

struct PacketBuffer {
    PacketBuffer* next = nullptr;
    PacketBuffer* prev = nullptr;
    uint32_t capacity = 0;  // room after the header slot; the frame may use capacity + 8 bytes
    uint32_t length = 0;  // a send buffer: body bytes, then the frame once framed; received: frame
    uint32_t offset = 0;  // bytes already sent or received
    uint64_t tag = 0;     // the connection a queued packet belongs to

    uint8_t* frame() { return reinterpret_cast<uint8_t*>(this) + kFrameOffset; }
    const uint8_t* frame() const { return reinterpret_cast<const uint8_t*>(this) + kFrameOffset; }
    uint8_t* body() { return frame() + PacketHeader::kSize; }
    const uint8_t* body() const { return frame() + PacketHeader::kSize; }

    // The frame starts 16-byte aligned after the bookkeeping.
    static const size_t kFrameOffset;
};
inline constexpr size_t PacketBuffer::kFrameOffset = (sizeof(PacketBuffer) + 15) / 16 * 16;

// A locked free list of PacketBuffers of mixed sizes.
class PacketPool {
public:
    PacketPool() = default;
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // The room a new buffer gets for `size` bytes: the next multiple of 1024 above it, so a
    // buffer always has more room than asked and one buffer serves packets of many sizes.
    static uint32_t RoundedCapacity(uint32_t size) { return (size / 1024 + 1) * 1024; }

    // The first free buffer (from the head) whose capacity holds `size`, else a new one.
    // nullptr when `size` exceeds a frame's cap or memory runs out. Contents are not cleared.
    PacketBuffer* Take(uint32_t size);
    // Appends the buffer at the tail; the pool owns it again.
    void Put(PacketBuffer* buffer);

    // A send buffer for a body of `body_size` bytes, zeroed so callers may leave fields unset;
    // `*body` (when given) points at the body. nullptr (and `*body` nullptr) when the body is
    // above kMaxPacketBody or memory runs out.
    PacketBuffer* TakeForBody(uint32_t body_size, uint8_t** body);
    // Writes the header before the body and readies the buffer for the sender of connection
    // `tag`.
    static void Frame(PacketBuffer* buffer, uint16_t type, uint64_t tag);

    size_t free_count() const;
    size_t allocated_count() const;

private:
    mutable std::mutex lock_;
    PacketBuffer* head_ = nullptr;
    PacketBuffer* tail_ = nullptr;
    size_t free_ = 0;
    size_t allocated_ = 0;
};

// A locked first-in, first-out list of buffers with the auto-reset event its consumer waits on.
class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends the buffer and signals the event.
    void Push(PacketBuffer* buffer);
    // The first buffer, or nullptr when the queue is empty.
    PacketBuffer* Pop();
    // Up to `max` buffers from the head into `out`; their number.
    size_t PopMany(PacketBuffer** out, size_t max);
    // Moves every queued buffer to the pool.
    void DrainTo(PacketPool& pool);
    size_t count() const;

    // The consumer's wait; the event is auto-reset, and one thread waits on it.
    void Wait() { event_.Wait(); }
    bool WaitFor(unsigned milliseconds) { return event_.WaitFor(milliseconds); }
    void Signal() { event_.Set(); }

private:
    mutable std::mutex lock_;
    PacketBuffer* head_ = nullptr;
    PacketBuffer* tail_ = nullptr;
    size_t count_ = 0;
    AutoResetEvent event_;
};
