#include "common/packetbuf.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
            item->length = item->offset = 0;
            item->tag = 0;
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
    return buffer;
}

void PacketPool::Put(PacketBuffer* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> guard(lock_);
    Append(head_, tail_, buffer);
    ++free_;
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
    }
    event_.Set();
}

PacketBuffer* PacketQueue::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    PacketBuffer* item = head_;
    if (!item) return nullptr;
    Unlink(head_, tail_, item);
    --count_;
    return item;
}

size_t PacketQueue::PopMany(PacketBuffer** out, size_t max) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    while (n < max && head_) {
        PacketBuffer* item = head_;
        Unlink(head_, tail_, item);
        out[n++] = item;
    }
    count_ -= n;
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
}

size_t PacketQueue::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}
