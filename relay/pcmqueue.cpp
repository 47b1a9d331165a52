/*
 * Carries PCM blocks from the filling thread to the playing one through a bounded queue. After
 * Setup, an item passes from GetItem through Append and PopOldest to Recycle, which returns it to
 * the pool. lock_ covers the queue, its count and its limit, but is not held around pool calls.
 */
#include "relay/pcmqueue.h"

#include <new>

bool PcmBlockQueue::Setup(uint32_t block_bytes, size_t count) {
    Clear();
    block_bytes_ = block_bytes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = count;
    }
    return pool_.Fill(sizeof(PcmItem) + block_bytes, count, ItemPool::kRaw | ItemPool::kGrow);
}

PcmItem* PcmBlockQueue::GetItem() {
    void* raw = pool_.Get();
    if (!raw) return nullptr;
    PcmItem* item = new (raw) PcmItem{};
    return item;
}

size_t PcmBlockQueue::Append(PcmItem* item) {
    // Collects the overflow so that it goes back to the pool after lock_ is released.
    IntrusiveQueue<PcmItem> dropped;
    size_t drops = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(item);
        ++count_;
        // With a limit of 3, a fourth block pushes out the oldest; a limit of 0 means no bound.
        while (limit_ && count_ > limit_) {
            dropped.push_back(queue_.pop_front());
            --count_;
            ++drops;
        }
    }
    while (PcmItem* oldest = dropped.pop_front()) pool_.Put(oldest);
    return drops;
}

PcmItem* PcmBlockQueue::PopOldest() {
    std::lock_guard<std::mutex> guard(lock_);
    PcmItem* item = queue_.pop_front();
    if (!item) return nullptr;
    --count_;
    return item;
}

void PcmBlockQueue::Recycle(PcmItem* item) {
    if (item) pool_.Put(item);
}

void PcmBlockQueue::Clear() {
    while (PcmItem* item = PopOldest()) Recycle(item);
}

size_t PcmBlockQueue::queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}
