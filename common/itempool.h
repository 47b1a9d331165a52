// A locked first-in, first-out free list of fixed-size buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/intrusivequeue.h"

class ItemPool {
public:
    enum Flags : uint32_t {
        kRaw = 1,     // the caller's buffer starts at the item; the link overlays it while free
        kGrow = 2,    // Get allocates when the list is empty
        kZero = 4,    // Get zero-fills the item
        kNoLock = 8,  // the owner serialises all use
    };
    // Room for the free-list link in front of or over each buffer: two words, so a buffer
    // behind it keeps malloc's alignment.
    static constexpr size_t kLinkSize = 2 * sizeof(void*);

    ItemPool() = default;
    ~ItemPool();
    ItemPool(const ItemPool&) = delete;
    ItemPool& operator=(const ItemPool&) = delete;

    // Releases what is free, then allocates count items; true when at least one exists.
    bool Fill(size_t size, size_t count, uint32_t flags);
    void* Get();
    void Put(void* buffer);

    size_t free_count() const;
    // Items made by Fill and by growing since the last Fill.
    size_t allocated_count() const;
    // Bytes usable by the caller in each buffer.
    size_t buffer_size() const;

private:
    struct Link {
        Link* next;
    };
    void ReleaseAll();
    bool Locked() const { return !(flags_ & kNoLock); }

    mutable std::mutex lock_;
    IntrusiveQueue<Link> free_list_;
    uint32_t flags_ = 0;
    size_t item_size_ = 0;
    size_t allocated_ = 0;
    size_t free_ = 0;
};
