// The test pattern: smooth colour bars moving to the right, with the frame number stamped in
// the top left corner. It stands in for a camera in tests, in the demo and on machines without
// one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "roomclient/capture/framesource.h"

// Draws frame number n of a width x height pattern in 24-bit top-down rows, stride bytes apart
// (stride >= 3 x width).
void RenderPattern(uint32_t n, int32_t width, int32_t height, uint8_t* pixels, size_t stride);

class PatternSource final : public FrameSource {
public:
    bool Open(int32_t want_width, int32_t want_height, int32_t fps, int32_t* width,
              int32_t* height, size_t* stride) override;
    bool Start() override;
    Result Next(Frame* frame) override;
    void Wake() override;
    void Close() override;

private:
    using Clock = std::chrono::steady_clock;

    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;

    int32_t width_ = 0;
    int32_t height_ = 0;
    size_t stride_ = 0;
    Clock::duration period_{};
    Clock::time_point next_{};
    uint32_t number_ = 0;
    std::vector<uint8_t> pixels_;
};
