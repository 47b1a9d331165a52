/*
 * Moves packet buffers between a pool's free list and queues, linking them through their own next
 * pointer. A send buffer is taken with a zeroed body, framed in place, queued, popped by the
 * consumer and put back in the pool. Each list's counters change under the same lock as the list
 * itself. Bytes are counted by a buffer's footprint, not its payload, so limits bound real memory.
 */
#include "common/packetbuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "proto/packetheader.h"

using proto::PacketHeader;
using proto::kMaxPacketBody;
using proto::kMaxPacketFrame;

namespace {

// Buffers are built by placement new in malloc memory, so the destructor is run by hand and the
// memory goes to free, not delete.
void FreeBuffer(PacketBuffer* buffer) {
    buffer->~PacketBuffer();
    std::free(buffer);
}

size_t Fp(const PacketBuffer* b) {
    return PacketPool::Footprint(b);
}

}  // namespace

PacketPool::~PacketPool() {
    std::lock_guard<std::mutex> guard(lock_);
    while (PacketBuffer* item = free_list_.pop_front()) FreeBuffer(item);
}

PacketBuffer* PacketPool::Take(uint32_t size) {
    if (size > kMaxPacketFrame) return nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The list is singly linked, so prev trails item for the unlinking; a null prev means the
        // head is the one removed.
        for (PacketBuffer *prev = nullptr, *item = free_list_.front(); item;
             prev = item, item = item->next) {
            if (item->capacity < size) continue;
            free_list_.erase_after(prev);
            --free_;
            free_bytes_ -= Fp(item);
            // A reused buffer must look new apart from its capacity. Put leaves these fields
            // alone, so they are cleared here.
            item->length = item->offset = 0;
            item->tag = 0;
            item->droppable = false;
            return item;
        }
    }
    // Allocation happens outside the lock, so other threads can use the pool meanwhile. A size of
    // 1023 gets 1024 bytes, while 1024 gets 2048.
    uint32_t capacity = RoundedCapacity(size);
    // This sum must equal Footprint, or the byte totals drift from the memory really held.
    void* memory = std::malloc(PacketBuffer::kFrameOffset + PacketHeader::kSize + capacity);
    if (!memory) return nullptr;
    PacketBuffer* buffer = new (memory) PacketBuffer;
    buffer->capacity = capacity;
    std::lock_guard<std::mutex> guard(lock_);
    ++allocated_;
    total_bytes_ += Fp(buffer);
    return buffer;
}

void PacketPool::Put(PacketBuffer* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Returned buffers join the tail, which keeps the longest idle at the head for TrimToSteady to
    // free.
    free_list_.push_back(buffer);
    ++free_;
    free_bytes_ += Fp(buffer);
}

void PacketPool::PutMany(PacketBuffer* const* buffers, size_t count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < count; ++i) {
        free_list_.push_back(buffers[i]);
        ++free_;
        free_bytes_ += Fp(buffers[i]);
    }
}

PacketBuffer* PacketPool::TakeForBody(uint32_t body_size, uint8_t** body) {
    // The body cap is tested here because Take only checks against the frame cap.
    PacketBuffer* buffer = body_size <= kMaxPacketBody ? Take(body_size) : nullptr;
    if (body) *body = buffer ? buffer->body() : nullptr;
    if (!buffer) return nullptr;
    std::memset(buffer->body(), 0, body_size);
    buffer->length = body_size;
    return buffer;
}

// Encode runs before length grows, as the header carries the body size alone: a body of 100 bytes
// is announced as 100 and length becomes 108. Call it once per buffer, or the header is counted
// twice.
void PacketPool::Frame(PacketBuffer* buffer, uint16_t type, uint64_t tag) {
    PacketHeader header;
    header.type = type;
    header.length = buffer->length;
    header.Encode(buffer->frame());
    buffer->length += PacketHeader::kSize;
    buffer->offset = 0;
    buffer->tag = tag;
}

size_t PacketPool::free_count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return free_;
}

size_t PacketPool::allocated_count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return allocated_;
}

size_t PacketPool::total_bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_bytes_;
}

size_t PacketPool::in_use_bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return total_bytes_ - free_bytes_;
}

void PacketPool::NoteSteadyUse() {
    std::lock_guard<std::mutex> guard(lock_);
    // Computed from the fields because in_use_bytes would lock the same non-recursive mutex again.
    size_t in_use = total_bytes_ - free_bytes_;
    if (in_use > steady_mark_) steady_mark_ = in_use;
}

size_t PacketPool::TrimToSteady() {
    std::lock_guard<std::mutex> guard(lock_);
    // A steady mark of 3 MiB keeps 6 MiB, while one of 512 KiB falls back to the 2 MiB floor.
    // Buffers handed out count towards the total but cannot be freed here, so the pool may stay
    // above this.
    const size_t keep = std::max(kPoolKeepBytes, 2 * steady_mark_);
    size_t freed = 0;
    // The least recently used buffers go first.
    while (total_bytes_ > keep && !free_list_.empty()) {
        PacketBuffer* item = free_list_.pop_front();
        size_t fp = Fp(item);
        --free_;
        --allocated_;
        free_bytes_ -= fp;
        total_bytes_ -= fp;
        freed += fp;
        FreeBuffer(item);
    }
    return freed;
}

PacketQueue::~PacketQueue() {
    // The owner drains the queue into a pool first; anything left is freed here.
    std::lock_guard<std::mutex> guard(lock_);
    while (PacketBuffer* item = queue_.pop_front()) FreeBuffer(item);
}

void PacketQueue::Push(PacketBuffer* buffer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(buffer);
        ++count_;
        bytes_ += Fp(buffer);
    }
    // Signalled after the lock is released, so the woken consumer does not run straight into it.
    // Several signals can merge into one wake-up, so the consumer should pop until the queue is
    // empty.
    event_.Set();
}

void PacketQueue::PushMany(PacketBuffer* const* buffers, size_t count) {
    if (count == 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < count; ++i) {
            queue_.push_back(buffers[i]);
            bytes_ += Fp(buffers[i]);
        }
        count_ += count;
    }
    event_.Set();
}

PacketQueue::Admit PacketQueue::PushBounded(PacketBuffer* buffer, size_t limit,
                                            PacketPool& pool) {
    const size_t cost = Fp(buffer);
    {
        // Queue lock, then the pool's lock, as in DrainTo.
        std::lock_guard<std::mutex> guard(lock_);
        // With a limit of 1000 and 300 queued, a droppable buffer costing 250 is refused, since
        // 550 passes 500; one that is not droppable goes on.
        if (buffer->droppable && bytes_ + cost > limit / 2) {
            pool.Put(buffer);
            return Admit::kDropped;
        }
        for (PacketBuffer *prev = nullptr, *item = queue_.front();
             item && bytes_ + cost > limit;) {
            // Read before Put, which relinks the item into the pool's free list.
            PacketBuffer* next = item->next;
            if (item->droppable) {
                queue_.erase_after(prev);
                --count_;
                bytes_ -= Fp(item);
                pool.Put(item);
            } else {
                prev = item;
            }
            item = next;
        }
        // Buffers evicted above stay evicted even when the new one still does not fit.
        if (bytes_ + cost > limit) return Admit::kFull;
        queue_.push_back(buffer);
        ++count_;
        bytes_ += cost;
    }
    event_.Set();
    return Admit::kQueued;
}

PacketBuffer* PacketQueue::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    PacketBuffer* item = queue_.pop_front();
    if (!item) return nullptr;
    --count_;
    bytes_ -= Fp(item);
    return item;
}

size_t PacketQueue::PopMany(PacketBuffer** out, size_t max, size_t max_bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0, taken = 0;
    // The byte bound is tested before each pop, so the last buffer may overshoot it: with
    // max_bytes 3000 and buffers of 2000, two are taken.
    while (n < max && !queue_.empty() && (n == 0 || taken < max_bytes)) {
        PacketBuffer* item = queue_.pop_front();
        taken += Fp(item);
        out[n++] = item;
    }
    count_ -= n;
    bytes_ -= taken;
    return n;
}

void PacketQueue::DrainTo(PacketPool& pool) {
    // Queue lock, then the pool's lock: the only nesting of these locks.
    std::lock_guard<std::mutex> guard(lock_);
    while (PacketBuffer* item = queue_.pop_front()) pool.Put(item);
    count_ = 0;
    bytes_ = 0;
}

size_t PacketQueue::bytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

size_t PacketQueue::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}
