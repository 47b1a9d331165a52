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
    item->next = nullptr;
    PcmItem* dropped = nullptr;
    size_t drops = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (tail_)
            tail_->next = item;
        else
            head_ = item;
        tail_ = item;
        ++count_;
        while (limit_ && count_ > limit_) {
            PcmItem* oldest = head_;
            head_ = oldest->next;
            --count_;
            oldest->next = dropped;
            dropped = oldest;
            ++drops;
        }
    }
    while (dropped) {
        PcmItem* next = dropped->next;
        pool_.Put(dropped);
        dropped = next;
    }
    return drops;
}

PcmItem* PcmBlockQueue::PopOldest() {
    std::lock_guard<std::mutex> guard(lock_);
    PcmItem* item = head_;
    if (!item) return nullptr;
    head_ = item->next;
    if (!head_) tail_ = nullptr;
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
