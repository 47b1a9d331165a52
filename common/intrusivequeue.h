// A first-in, first-out list threaded through the items' own `T* next` member: the queues and
// free lists that hand pooled buffers between threads. It allocates nothing and has no lock of
// its own (the owner's lock guards it); an item is in at most one such list at a time, and its
// `next` means nothing once it has left.
#pragma once

#include <utility>

template <class T>
class IntrusiveQueue {
public:
    IntrusiveQueue() = default;
    IntrusiveQueue(IntrusiveQueue&& other) noexcept : head_(other.head_), tail_(other.tail_) {
        other.head_ = other.tail_ = nullptr;
    }
    IntrusiveQueue& operator=(IntrusiveQueue&& other) noexcept {
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        return *this;
    }
    IntrusiveQueue(const IntrusiveQueue&) = delete;
    IntrusiveQueue& operator=(const IntrusiveQueue&) = delete;

    bool empty() const { return head_ == nullptr; }
    // For walking the list with `item->next`.
    T* front() const { return head_; }
    T* back() const { return tail_; }

    void push_back(T* item) {
        item->next = nullptr;
        (tail_ ? tail_->next : head_) = item;
        tail_ = item;
    }

    // The first item, or nullptr when empty.
    T* pop_front() {
        T* item = head_;
        if (item) {
            head_ = item->next;
            if (!head_) tail_ = nullptr;
        }
        return item;
    }

    // Unlinks the item after `prev` (the first item when `prev` is null) and returns it; that
    // item must exist. Lets a walk that keeps the previous item take one out on the way.
    T* erase_after(T* prev) {
        T*& link = prev ? prev->next : head_;
        T* item = link;
        link = item->next;
        if (tail_ == item) tail_ = prev;
        return item;
    }

    // Moves every item of `other`, in order, behind this queue's; `other` is left empty.
    void splice_back(IntrusiveQueue& other) {
        if (!other.head_) return;
        (tail_ ? tail_->next : head_) = other.head_;
        tail_ = other.tail_;
        other.head_ = other.tail_ = nullptr;
    }

    // Every item, leaving this queue empty.
    IntrusiveQueue take_all() { return IntrusiveQueue(std::move(*this)); }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};
