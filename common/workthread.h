// A thread that runs queued work items through a handler object, in posting order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "common/itempool.h"
#include "common/sysutil.h"
#include "platform/sync.h"

class WorkThread;

class CWorkItemCall {
public:
    virtual ~CWorkItemCall() = default;
    // Runs on the worker's thread; `data` is the item's data area of `size` bytes.
    virtual void DoWork(WorkThread* worker, uintptr_t target, void* data, size_t size) = 0;
};

class WorkThread {
public:
    WorkThread() = default;
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    void SetHandler(CWorkItemCall* handler) { handler_ = handler; }
    // Drops every queued item and fills the pool with `count` items of `data_size` bytes.
    bool Init(size_t data_size, size_t count);
    bool Start();
    bool Stop();
    bool running() const { return !stopped_.load(); }

    // A data area from the worker's pool (grows on demand); hand it to Post or PutItem.
    void* GetItem();
    void PutItem(void* data);
    // Queues the item for the thread; the worker owns it from here on.
    bool Post(void* data, uintptr_t target);
    size_t data_size() const { return data_size_; }
    size_t queued() const;

private:
    struct Header {
        uintptr_t target;
    };
    static constexpr size_t kHeaderSize = 16;  // keeps the data area 16-byte aligned
    void Run();
    void DropQueued();

    std::atomic<bool> stopped_{true};
    CWorkItemCall* handler_ = nullptr;
    mutable std::mutex queue_lock_;
    std::deque<void*> queue_;
    AutoResetEvent event_;
    ItemPool pool_;
    size_t data_size_ = 0;
    ThreadHandle thread_;
};
