// Synchronisation primitives standing in for the Windows events and critical sections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// An auto-reset event: Set wakes one waiter (or the next one to wait) and resets itself.
class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        cond_.notify_one();
    }

    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return signalled_; });
        signalled_ = false;
    }

    // True when signalled within the time; the signal is consumed.
    bool WaitFor(unsigned milliseconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return signalled_; }))
            return false;
        signalled_ = false;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};

// The critical section of the original design; a plain mutex here.
using CriticalSection = std::mutex;
using CsLock = std::lock_guard<std::mutex>;
