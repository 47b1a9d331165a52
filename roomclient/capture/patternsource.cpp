/*
 * Draws a moving test picture from nothing but a frame number and hands it out at a steady pace.
 * Open sizes the one pixel buffer and the frame period, Start makes the first frame due at once,
 * and each Next waits for the due time, redraws the buffer and lends it to the caller. Only the
 * woken flag is under the lock, so Wake may come from another thread, while Open, Start, Next and
 * Close must not overlap one another.
 */
#include "roomclient/capture/patternsource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/framepress.h"

namespace {

constexpr int kBarPeriod = 160;  // pixels from one red band to the next
constexpr int kStepPerFrame = 3;
constexpr int kDigitScale = 3;
constexpr int kStampLeft = 4;
constexpr int kStampTop = 4;
constexpr int kStampMargin = 3;

// Rows of a 3 x 5 digit, top first, the left column in bit 2.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// One period of each colour's wave: blue, green and red a third of a period apart.
struct Waves {
    std::array<std::array<uint8_t, 3>, kBarPeriod> bgr;
    Waves() {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < kBarPeriod; ++i) {
            for (int c = 0; c < 3; ++c) {
                double phase = 2 * pi * (double(i) / kBarPeriod + (2 - c) / 3.0);
                // The values stay within 32 to 224, so the cast to a byte cannot wrap. Entry 0 is
                // blue 45, green 211, red 128.
                bgr[size_t(i)][size_t(c)] = uint8_t(std::lround(128 + 96 * std::sin(phase)));
            }
        }
    }
};

// Clips the box to the picture, so a stamp larger than a tiny picture writes nothing outside the
// buffer. All three channels get the same value, which gives black or white here.
void FillBox(uint8_t* pixels, size_t stride, int32_t width, int32_t height, int x0, int y0,
             int w, int h, uint8_t value) {
    const int x1 = std::min(x0 + w, width), y1 = std::min(y0 + h, height);
    for (int y = std::max(y0, 0); y < y1; ++y) {
        for (int x = std::max(x0, 0); x < x1; ++x)
            std::memset(pixels + size_t(y) * stride + size_t(x) * 3, value, 3);
    }
}

void Stamp(uint32_t n, int32_t width, int32_t height, uint8_t* pixels, size_t stride) {
    // Ten digits are the most a uint32_t needs. They come out lowest first, 407 as 7, 0, 4, and
    // are read backwards when drawn; the do-while gives 0 its one digit.
    char text[11];
    int count = 0;
    do {
        text[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    const int digit_w = 3 * kDigitScale, digit_h = 5 * kDigitScale, gap = kDigitScale;
    // For one digit the box is 12 - 3 + 6 = 15 wide and 15 + 6 = 21 high, from (1, 1).
    FillBox(pixels, stride, width, height, kStampLeft - kStampMargin, kStampTop - kStampMargin,
            count * (digit_w + gap) - gap + 2 * kStampMargin, digit_h + 2 * kStampMargin, 0);
    for (int i = 0; i < count; ++i) {
        const uint8_t(&glyph)[5] = kDigits[text[count - 1 - i] - '0'];
        const int left = kStampLeft + i * (digit_w + gap);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (glyph[row] & (4 >> col))
                    FillBox(pixels, stride, width, height, left + col * kDigitScale,
                            kStampTop + row * kDigitScale, kDigitScale, kDigitScale, 255);
            }
        }
    }
}

}  // namespace

void RenderPattern(uint32_t n, int32_t width, int32_t height, uint8_t* pixels, size_t stride) {
    static const Waves waves;
    if (width <= 0 || height <= 0) return;
    // Multiplied in 64 bits, so that a large n does not overflow. Frame 54 gives 162 % 160 = 2.
    const int shift = int((uint64_t(n) * kStepPerFrame) % kBarPeriod);
    for (int32_t y = 0; y < height; ++y) {
        // Darker towards the top, so that the picture's orientation shows.
        const uint32_t level = 150 + uint32_t(106 * int64_t(y) / height);
        uint8_t* row = pixels + size_t(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // The added whole periods keep the left side of % from going negative, which would
            // index before the table. At shift 3, column 3 shows what column 0 showed at shift 0,
            // hence the motion to the right.
            const auto& c = waves.bgr[size_t((x - shift + kBarPeriod * 64) % kBarPeriod)];
            row[3 * x] = uint8_t(c[0] * level >> 8);
            row[3 * x + 1] = uint8_t(c[1] * level >> 8);
            row[3 * x + 2] = uint8_t(c[2] * level >> 8);
        }
    }
    Stamp(n, width, height, pixels, stride);
}

bool PatternSource::Open(int32_t want_width, int32_t want_height, int32_t fps, int32_t* width,
                         int32_t* height, size_t* stride) {
    if (want_width <= 0 || want_height <= 0 || want_width > kFrameMaxWidth ||
        want_height > kFrameMaxHeight || fps <= 0)
        return false;
    width_ = want_width;
    height_ = want_height;
    // Taken from the image size rather than 3 x width, so that any row padding counted there is
    // included.
    stride_ = size_t(FrameImageSize(want_width, want_height, 24) / uint64_t(want_height));
    // Converted to clock ticks before the division: one whole second divided by 30 would be 0.
    period_ = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
    pixels_.assign(stride_ * size_t(height_), 0);
    number_ = 0;
    *width = width_;
    *height = height_;
    *stride = stride_;
    return true;
}

bool PatternSource::Start() {
    next_ = Clock::now();
    return !pixels_.empty();
}

FrameSource::Result PatternSource::Next(Frame* frame) {
    {
        std::unique_lock<std::mutex> g(lock_);
        // The predicate catches a Wake that came before the wait began and ignores spurious
        // wake-ups.
        wake_.wait_until(g, next_, [this] { return woken_; });
        // A wake-up wins over a due frame. The due time and number stay as they are, so the next
        // call delivers that frame; several Wakes before one Next count as one.
        if (woken_) {
            woken_ = false;
            return Result::kWoken;
        }
    }
    // A consumer that fell behind gets the next frame at once, not a burst of late ones.
    next_ = std::max(next_ + period_, Clock::now());
    // The same buffer is drawn over each time, so the caller must finish with a frame before it
    // calls Next again.
    RenderPattern(number_++, width_, height_, pixels_.data(), stride_);
    frame->data = pixels_.data();
    frame->length = pixels_.size();
    frame->stride = stride_;
    return Result::kFrame;
}

void PatternSource::Wake() {
    std::lock_guard<std::mutex> g(lock_);
    woken_ = true;
    wake_.notify_all();
}

void PatternSource::Close() {
    pixels_.clear();
    pixels_.shrink_to_fit();
    std::lock_guard<std::mutex> g(lock_);
    // A Wake left over from this run must not end the first wait after a reopening.
    woken_ = false;
}
