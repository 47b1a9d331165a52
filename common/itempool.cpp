/*
 * Hands out and takes back malloc'd buffers of one size, keeping idle ones on a list linked
 * through the items themselves. Fill sets the mode and item size by which Get and Put step between
 * an item's start and the caller's pointer. The list and its counters change together, under the
 * lock unless kNoLock is set.
 */
#include "common/itempool.h"

#include <cstdlib>
#include <cstring>

ItemPool::~ItemPool() {
    std::lock_guard<std::mutex> guard(lock_);
    ReleaseAll();
}

// The caller holds the lock or serialises use; items still out with callers are not on the list
// and stay untouched.
void ItemPool::ReleaseAll() {
    while (Link* item = free_list_.pop_front()) {
        --free_;
        std::free(item);
    }
}

bool ItemPool::Fill(size_t size, size_t count, uint32_t flags) {
    if (size == 0 || count == 0) return false;
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    // Tests the argument because flags_ still holds the previous fill's mode.
    if (!(flags & kNoLock)) guard.lock();
    ReleaseAll();
    // With 8-byte pointers, size 100 becomes 116, or stays 100 when raw; a raw size of 4 becomes
    // 16.
    if (!(flags & kRaw))
        size += kLinkSize;
    else if (size < kLinkSize)
        size = kLinkSize;  // the link must fit inside a raw item while it is free
    flags_ = flags;
    item_size_ = size;
    for (size_t i = 0; i < count; ++i) {
        void* item = std::malloc(size);
        if (!item) continue;
        free_list_.push_back(static_cast<Link*>(item));
        ++free_;
    }
    // ReleaseAll left free_ at 0, so this counts only the mallocs that succeeded.
    allocated_ = free_;
    return free_ > 0;
}

void* ItemPool::Get() {
    Link* item;
    {
        std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
        if (Locked()) guard.lock();
        item = free_list_.pop_front();
        if (item) --free_;
    }
    if (!item) {
        if (!(flags_ & kGrow) || item_size_ == 0) return nullptr;
        // Allocates outside the lock so that growing does not hold up other threads.
        item = static_cast<Link*>(std::malloc(item_size_));
        if (!item) return nullptr;
        std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
        if (Locked()) guard.lock();
        ++allocated_;
    }
    if (flags_ & kZero) std::memset(item, 0, item_size_);
    return (flags_ & kRaw) ? static_cast<void*>(item)
                           : static_cast<void*>(reinterpret_cast<char*>(item) + kLinkSize);
}

void ItemPool::Put(void* buffer) {
    if (!buffer) return;
    Link* item = (flags_ & kRaw) ? static_cast<Link*>(buffer)
                                 : reinterpret_cast<Link*>(static_cast<char*>(buffer) - kLinkSize);
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (Locked()) guard.lock();
    free_list_.push_back(item);
    ++free_;
}

size_t ItemPool::free_count() const {
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (Locked()) guard.lock();
    return free_;
}

size_t ItemPool::allocated_count() const {
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (Locked()) guard.lock();
    return allocated_;
}

size_t ItemPool::buffer_size() const {
    return (flags_ & kRaw) ? item_size_ : item_size_ - kLinkSize;
}
