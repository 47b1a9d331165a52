// A queue of PCM blocks with its own free list: what the sound device and each per-speaker
// player keep between the decode thread (which fills items) and the playback thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/intrusivequeue.h"
#include "common/itempool.h"

// One block of 16-bit samples; `length` bytes of it are valid.
struct PcmItem {
    PcmItem* next;
    uint32_t length;
    uint32_t reserved;

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    int16_t* samples() { return reinterpret_cast<int16_t*>(this + 1); }
};
static_assert(sizeof(PcmItem) % alignof(int16_t) == 0);
static_assert(sizeof(PcmItem) >= ItemPool::kLinkSize);

class PcmBlockQueue {
public:
    PcmBlockQueue() = default;
    ~PcmBlockQueue() { Clear(); }
    PcmBlockQueue(const PcmBlockQueue&) = delete;
    PcmBlockQueue& operator=(const PcmBlockQueue&) = delete;

    // Empties the queue and fills the free list with `count` items of one block each; the queue
    // then holds at most `count` blocks. Only while no item is out of the queue's hands.
    bool Setup(uint32_t block_bytes, size_t count);
    uint32_t block_bytes() const { return block_bytes_; }

    // A free item with length 0, or null.
    PcmItem* GetItem();
    // Queues the item; when the queue is then over its length, its oldest blocks go back to the
    // free list, so sound arriving faster than it plays (after a stall, or a sender whose clock
    // runs fast) costs a skip instead of a delay that never shrinks. Returns how many dropped.
    size_t Append(PcmItem* item);
    PcmItem* PopOldest();
    void Recycle(PcmItem* item);
    // Returns every queued item to the free list.
    void Clear();
    size_t queued() const;
    size_t free_count() const { return pool_.free_count(); }

private:
    mutable std::mutex lock_;
    IntrusiveQueue<PcmItem> queue_;
    size_t count_ = 0;
    size_t limit_ = 0;
    ItemPool pool_;
    uint32_t block_bytes_ = 0;
};
