// A sound device for the voice target: capture never delivers; playback takes blocks as fast as
// they come while the target runs an input (so every received frame gets decoded and played)
// and idles between inputs. Unlike the tests' clocked fake it keeps nothing, so an hour-long
// run does not grow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "relay/soundbackend.h"

class QuietBackend final : public SoundBackend {
public:
    void SetActive(bool active) {
        std::lock_guard<std::mutex> g(lock_);
        active_ = active;
        wake_.notify_all();
    }

    bool Open(const SoundStreamConfig&) override {
        std::lock_guard<std::mutex> g(lock_);
        interrupted_ = false;
        return true;
    }
    bool Start() override { return true; }
    void Close() override {}
    bool WaitWritable() override {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait_for(g, kIdleWait, [this] { return interrupted_ || active_; });
        return active_ && !interrupted_;
    }
    bool Write(const uint8_t*, size_t) override { return true; }
    bool ReadBlock(uint8_t*, size_t) override {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait_for(g, kIdleWait, [this] { return interrupted_; });
        return false;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> g(lock_);
        interrupted_ = true;
        wake_.notify_all();
    }

private:
    static constexpr auto kIdleWait = std::chrono::milliseconds(5);
    std::mutex lock_;
    std::condition_variable wake_;
    bool interrupted_ = false;
    bool active_ = false;
};
