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

void Append(PacketBuffer*& head, PacketBuffer*& tail, PacketBuffer* item) {
    item->next = nullptr;
    item->prev = tail;
    if (tail)
        tail->next = item;
    else
        head = item;
    tail = item;
}

void Unlink(PacketBuffer*& head, PacketBuffer*& tail, PacketBuffer* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        tail = item->prev;
    item->next = item->prev = nullptr;
}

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
    while (PacketBuffer* item = head_) {
        Unlink(head_, tail_, item);
        FreeBuffer(item);
    }
}

PacketBuffer* PacketPool::Take(uint32_t size) {
    if (size > kMaxPacketFrame) return nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (PacketBuffer* item = head_; item; item = item->next) {
            if (item->capacity < size) continue;
            Unlink(head_, tail_, item);
            --free_;
            free_bytes_ -= Fp(item);
            item->length = item->offset = 0;
            item->tag = 0;
            item->droppable = false;
            return item;
        }
    }
    uint32_t capacity = RoundedCapacity(size);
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
    Append(head_, tail_, buffer);
    ++free_;
    free_bytes_ += Fp(buffer);
}

void PacketPool::PutMany(PacketBuffer* const* buffers, size_t count) {
    if (count == 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < count; ++i) {
        Append(head_, tail_, buffers[i]);
        ++free_;
        free_bytes_ += Fp(buffers[i]);
    }
}

PacketBuffer* PacketPool::TakeForBody(uint32_t body_size, uint8_t** body) {
    PacketBuffer* buffer = body_size <= kMaxPacketBody ? Take(body_size) : nullptr;
    if (body) *body = buffer ? buffer->body() : nullptr;
    if (!buffer) return nullptr;
    std::memset(buffer->body(), 0, body_size);
    buffer->length = body_size;
    return buffer;
}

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
    size_t in_use = total_bytes_ - free_bytes_;
    if (in_use > steady_mark_) steady_mark_ = in_use;
}

size_t PacketPool::TrimToSteady() {
    std::lock_guard<std::mutex> guard(lock_);
    const size_t keep = std::max(kPoolKeepBytes, 2 * steady_mark_);
    size_t freed = 0;
    // The least recently used buffers go first.
    while (total_bytes_ > keep && head_) {
        PacketBuffer* item = head_;
        Unlink(head_, tail_, item);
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
    while (PacketBuffer* item = head_) {
        Unlink(head_, tail_, item);
        FreeBuffer(item);
    }
}

void PacketQueue::Push(PacketBuffer* buffer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Append(head_, tail_, buffer);
        ++count_;
        bytes_ += Fp(buffer);
    }
    event_.Set();
}

void PacketQueue::PushMany(PacketBuffer* const* buffers, size_t count) {
    if (count == 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < count; ++i) {
            Append(head_, tail_, buffers[i]);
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
        if (buffer->droppable && bytes_ + cost > limit / 2) {
            pool.Put(buffer);
            return Admit::kDropped;
        }
        for (PacketBuffer* item = head_; item && bytes_ + cost > limit;) {
            PacketBuffer* next = item->next;
            if (item->droppable) {
                Unlink(head_, tail_, item);
                --count_;
                bytes_ -= Fp(item);
                pool.Put(item);
            }
            item = next;
        }
        if (bytes_ + cost > limit) return Admit::kFull;
        Append(head_, tail_, buffer);
        ++count_;
        bytes_ += cost;
    }
    event_.Set();
    return Admit::kQueued;
}

PacketBuffer* PacketQueue::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    PacketBuffer* item = head_;
    if (!item) return nullptr;
    Unlink(head_, tail_, item);
    --count_;
    bytes_ -= Fp(item);
    return item;
}

size_t PacketQueue::PopMany(PacketBuffer** out, size_t max, size_t max_bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0, taken = 0;
    while (n < max && head_ && (n == 0 || taken < max_bytes)) {
        PacketBuffer* item = head_;
        Unlink(head_, tail_, item);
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
    while (PacketBuffer* item = head_) {
        Unlink(head_, tail_, item);
        pool.Put(item);
    }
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
