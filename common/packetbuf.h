// Pooled packet buffers shared by the framed TCP links: a buffer holds one frame (header slot
// plus body), the pool is a first-fit free list, the queue hands buffers from one thread to
// another and can hold to a bound (framedsender.h says how the links use it).
//
// The pool grows with the traffic and keeps what a steady meeting uses, so that nothing is
// allocated in steady running; after a backlog drains it gives back what lies above its
// steady-state high-water mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

#include "common/intrusivequeue.h"
#include "proto/packetheader.h"
#include "platform/sync.h"

struct PacketBuffer {
    PacketBuffer* next = nullptr;
    uint32_t capacity = 0;  // room after the header slot; the frame may use capacity + 8 bytes
    uint32_t length = 0;  // a send buffer: body bytes, then the frame once framed; received: frame
    uint32_t offset = 0;  // bytes already sent or received
    uint64_t tag = 0;     // the connection a queued packet belongs to
    bool droppable = false;  // may be discarded unsent when the queue is full

    uint8_t* frame() { return reinterpret_cast<uint8_t*>(this) + kFrameOffset; }
    const uint8_t* frame() const { return reinterpret_cast<const uint8_t*>(this) + kFrameOffset; }
    uint8_t* body() { return frame() + proto::PacketHeader::kSize; }
    const uint8_t* body() const { return frame() + proto::PacketHeader::kSize; }

    // The frame starts 16-byte aligned after the bookkeeping.
    static const size_t kFrameOffset;
};
inline constexpr size_t PacketBuffer::kFrameOffset = (sizeof(PacketBuffer) + 15) / 16 * 16;

// What a pool keeps at least when it gives memory back.
inline constexpr size_t kPoolKeepBytes = size_t{2} << 20;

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
    // Put for each buffer in turn, under one lock.
    void PutMany(PacketBuffer* const* buffers, size_t count);

    // A send buffer for a body of `body_size` bytes, zeroed so callers may leave fields unset;
    // `*body` (when given) points at the body. nullptr (and `*body` nullptr) when the body is
    // above kMaxPacketBody or memory runs out.
    PacketBuffer* TakeForBody(uint32_t body_size, uint8_t** body);
    // Writes the header before the body and readies the buffer for the sender of connection
    // `tag`.
    static void Frame(PacketBuffer* buffer, uint16_t type, uint64_t tag);

    size_t free_count() const;
    // Buffers alive (free or handed out).
    size_t allocated_count() const;
    // Memory of every buffer alive, and of those handed out.
    size_t total_bytes() const;
    size_t in_use_bytes() const;
    // The memory one buffer takes.
    static size_t Footprint(const PacketBuffer* buffer) {
        return PacketBuffer::kFrameOffset + proto::PacketHeader::kSize + buffer->capacity;
    }

    // Records the memory now in use as part of steady running (the owner calls it while its
    // queue keeps up).
    void NoteSteadyUse();
    // Frees free buffers until the pool holds no more than twice its steady-state mark (at
    // least kPoolKeepBytes); the bytes freed. Nothing is freed in steady running.
    size_t TrimToSteady();

private:
    mutable std::mutex lock_;
    IntrusiveQueue<PacketBuffer> free_list_;
    size_t free_ = 0;
    size_t allocated_ = 0;
    size_t total_bytes_ = 0;
    size_t free_bytes_ = 0;
    size_t steady_mark_ = 0;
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
    // Appends the buffers in order and signals the event once.
    void PushMany(PacketBuffer* const* buffers, size_t count);
    enum class Admit { kQueued, kDropped, kFull };
    // Appends the buffer unless the queue's buffer memory would pass `limit`. Droppable buffers
    // already queued give way first (oldest first, back to `pool`); a droppable buffer is
    // refused once the queue holds half the limit (kDropped: it went back to `pool`). kFull: the
    // buffer would pass the limit and was not taken; it is still the caller's.
    Admit PushBounded(PacketBuffer* buffer, size_t limit, PacketPool& pool);
    // The first buffer, or nullptr when the queue is empty.
    PacketBuffer* Pop();
    // Up to `max` buffers from the head into `out`, stopping once they hold `max_bytes` of
    // buffer memory (at least one is taken); their number.
    size_t PopMany(PacketBuffer** out, size_t max,
                   size_t max_bytes = std::numeric_limits<size_t>::max());
    // Moves every queued buffer to the pool.
    void DrainTo(PacketPool& pool);
    size_t count() const;
    // Buffer memory queued.
    size_t bytes() const;

    // The consumer's wait; the event is auto-reset, and one thread waits on it.
    void Wait() { event_.Wait(); }
    bool WaitFor(unsigned milliseconds) { return event_.WaitFor(milliseconds); }
    void Signal() { event_.Set(); }

private:
    mutable std::mutex lock_;
    IntrusiveQueue<PacketBuffer> queue_;
    size_t count_ = 0;
    size_t bytes_ = 0;
    AutoResetEvent event_;
};
