/*
 * Runs posted items one at a time on a single thread. An item leaves the pool through GetItem,
 * enters the queue through Post, is handed to the handler by Run and returns to the pool. Its
 * target word lies in a header just before the data address callers hold. Stop lets the current
 * item finish and leaves the rest queued for a later Start, Init or the destructor.
 */
#include "common/workthread.h"

static_assert(sizeof(uintptr_t) <= 16, "work item header holds the target word");

WorkThread::~WorkThread() {
    Stop();
    DropQueued();
}

void WorkThread::DropQueued() {
    // The queue is emptied under the lock, but the items go back to the pool after it is released.
    std::deque<void*> items;
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        items.swap(queue_);
    }
    for (void* item : items) pool_.Put(item);
}

bool WorkThread::Init(size_t data_size, size_t count) {
    DropQueued();
    data_size_ = data_size;
    return pool_.Fill(data_size + kHeaderSize, count, ItemPool::kRaw | ItemPool::kGrow);
}

bool WorkThread::Start() {
    if (thread_) return false;
    // Cleared before the thread exists, since Run would otherwise see it set and return at once.
    stopped_ = false;
    thread_ = SpawnThread([this] { Run(); });
    if (!thread_) stopped_ = true;
    return thread_ != nullptr;
}

bool WorkThread::Stop() {
    if (!thread_) return false;
    // The flag goes first, so that a thread woken by the event finds it set.
    stopped_ = true;
    event_.Set();
    JoinThread(thread_);
    return true;
}

void* WorkThread::GetItem() {
    void* raw = pool_.Get();
    return raw ? static_cast<char*>(raw) + kHeaderSize : nullptr;
}

void WorkThread::PutItem(void* data) {
    if (data) pool_.Put(static_cast<char*>(data) - kHeaderSize);
}

bool WorkThread::Post(void* data, uintptr_t target) {
    if (!data) return false;
    void* raw = static_cast<char*>(data) - kHeaderSize;
    static_cast<Header*>(raw)->target = target;
    {
        std::lock_guard<std::mutex> guard(queue_lock_);
        queue_.push_back(raw);
    }
    event_.Set();
    return true;
}

size_t WorkThread::queued() const {
    std::lock_guard<std::mutex> guard(queue_lock_);
    return queue_.size();
}

void WorkThread::Run() {
    while (!stopped_) {
        void* raw = nullptr;
        {
            // The lock ends with this block, so the handler may itself call Post.
            std::lock_guard<std::mutex> guard(queue_lock_);
            if (!queue_.empty()) {
                raw = queue_.front();
                queue_.pop_front();
            }
        }
        if (!raw) {
            event_.Wait();
            continue;
        }
        if (handler_)
            handler_->DoWork(this, static_cast<Header*>(raw)->target,
                             static_cast<char*>(raw) + kHeaderSize, data_size_);
        pool_.Put(raw);
    }
}
