// The block structure of a GIF file, without decoding pictures: the logical screen, the global
// colour table, and each frame's place, delay, disposal and bytes; and the timing of the
// animated picture control, which plays the frames itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kGifHeaderSize = 13;  // signature, version, logical screen descriptor
inline constexpr uint8_t kGifExtension = 0x21;
inline constexpr uint8_t kGifImage = 0x2C;
inline constexpr uint8_t kGifTrailer = 0x3B;

struct GifFrameBlock {
    size_t begin = 0;  // first byte of the frame (its control extension or first block)
    size_t end = 0;    // one past its image data
    bool has_image = false;
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;    // hundredths of a second; -1 without a graphic control extension
    int disposal = 0;  // 0 to 7
    size_t image_offset = 0;  // where its image descriptor starts (with has_image)
};

struct GifLayout {
    int width = 0;  // logical screen
    int height = 0;
    size_t table_size = 0;  // global colour table in bytes, 0 without one
    bool has_background = false;
    uint8_t background[3] = {0, 0, 0};  // red, green, blue of the background index's entry
    std::vector<GifFrameBlock> frames;
};

// True when the data starts with the GIF signature "GIF".
bool IsGifData(std::span<const uint8_t> data);

// Walks the blocks. False for data that is not a GIF or too short for its header and global
// colour table. A block that would end beyond the data, an unknown block or the trailer ends
// the frame list; frames up to there are kept.
bool ParseGifLayout(std::span<const uint8_t> data, GifLayout& out);

// A standalone GIF of one frame: the header with the logical screen made the frame's size,
// the global colour table, the frame's own bytes with its image placed at (0, 0), and the
// trailer. Empty when the frame has no image.
std::vector<uint8_t> StandaloneGifFrame(std::span<const uint8_t> data, const GifLayout& layout,
                                        const GifFrameBlock& frame);

// How long a frame stays on screen, and then its disposal: half the delay each, 50 ms for a
// delay below 5 hundredths (and for a frame without a delay).
int GifFramePeriodMs(int delay);
// The pause between Draw and the first frame.
inline constexpr int kGifStartDelayMs = 100;

// The animation's two-phase clock: each tick first shows the current frame (and sets the
// period to the frame's), the next disposes of it and moves on; after the last frame the
// picture starts again from the background.
class GifClock {
public:
    enum Kind { kShow, kDispose };
    struct Step {
        Kind kind = kShow;
        int frame = 0;
        int disposal = 0;       // of that frame (kDispose)
        bool wrapped = false;   // kDispose: the next frame is frame 0 again; clear everything
        int interval_ms = 0;    // the timer's period from this tick on
    };

    explicit GifClock(std::vector<GifFrameBlock> frames = {});

    // Draw: disposes of the current frame without moving on; the timer starts at 100 ms.
    Step Start();
    Step Tick();

    int Frame() const { return frame_; }
    int Phase() const { return phase_; }
    int Interval() const { return interval_; }
    size_t FrameCount() const { return frames_.size(); }

private:
    std::vector<GifFrameBlock> frames_;
    int frame_ = 0;
    int phase_ = 0;
    int interval_ = kGifStartDelayMs;
};
