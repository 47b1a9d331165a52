/*
 * Finds the frames of a GIF by stepping from block to block using their lengths alone, then cuts
 * out single frames and times their playback. ParseGifLayout records byte offsets into the
 * caller's data, and StandaloneGifFrame needs that same data again to copy from, because the
 * layout holds no picture bytes. The helpers return no length when a block would run past the end,
 * which stops the walk with the whole frames found so far. GifClock works on a copy of the frame
 * list and only reports what to draw; its caller does the drawing and runs the timer.
 */
#include "roomclient/controls/gifblocks.h"

#include <optional>
#include <utility>

namespace {

constexpr uint8_t kApplicationLabel = 0xFF;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr size_t kApplicationHead = 14;
constexpr size_t kCommentHead = 2;
constexpr size_t kControlSize = 8;
constexpr size_t kPlainTextHead = 15;
constexpr size_t kImageHead = 10;

uint16_t Le16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

size_t ColourTableBytes(uint8_t packed) {
    // The top bit says whether a table follows and the low three bits give its size: 0x87 means 2
    // << 7 = 256 entries of 3 bytes, so 768 bytes.
    return (packed & 0x80) ? 3u * (size_t{2} << (packed & 7)) : 0;
}

// The length of the sub-blocks starting at `at`, up to and including the zero terminator;
// none when they run past the data.
std::optional<size_t> SubBlocks(std::span<const uint8_t> d, size_t at) {
    size_t pos = at;
    while (true) {
        if (pos >= d.size()) return std::nullopt;
        const size_t n = d[pos];
        // pos is below the size here, so the subtraction cannot wrap. The bytes 3, a, b, c, 0 move
        // pos on by 4 and then by 1, which gives a length of 5.
        if (n > d.size() - pos - 1) return std::nullopt;
        pos += 1 + n;
        if (n == 0) return pos - at;
    }
}

// The length of a block with a fixed head followed by sub-blocks; none past the data.
std::optional<size_t> HeadAndSubBlocks(std::span<const uint8_t> d, size_t at, size_t head) {
    // Needs at <= d.size(), otherwise the unsigned subtraction wraps and the check passes wrongly.
    if (head > d.size() - at) return std::nullopt;
    auto sub = SubBlocks(d, at + head);
    if (!sub) return std::nullopt;
    return head + *sub;
}

std::optional<size_t> Fixed(std::span<const uint8_t> d, size_t at, size_t n) {
    if (n > d.size() - at) return std::nullopt;
    return n;
}

}  // namespace

bool IsGifData(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

bool ParseGifLayout(std::span<const uint8_t> d, GifLayout& out) {
    out = GifLayout{};
    if (!IsGifData(d) || d.size() < kGifHeaderSize) return false;
    out.width = Le16(d, 6);
    out.height = Le16(d, 8);
    const uint8_t packed = d[10];
    out.table_size = ColourTableBytes(packed);
    if (out.table_size > d.size() - kGifHeaderSize) {
        out.table_size = 0;
        return false;
    }
    if (out.table_size) {
        // Byte 11 is the background index: index 5 puts its entry at 13 + 15 = 28. An index beyond
        // the table leaves has_background false.
        const size_t entry = kGifHeaderSize + 3u * d[11];
        if (entry + 3 <= kGifHeaderSize + out.table_size) {
            out.has_background = true;
            for (int i = 0; i < 3; ++i) out.background[i] = d[entry + i];
        }
    }

    size_t pos = kGifHeaderSize + out.table_size;
    while (pos < d.size()) {
        // Application and comment extensions before a frame belong to no frame.
        bool skipped = true;
        while (skipped && pos + 1 < d.size() && d[pos] == kGifExtension) {
            std::optional<size_t> len;
            if (d[pos + 1] == kApplicationLabel)
                len = HeadAndSubBlocks(d, pos, kApplicationHead);
            else if (d[pos + 1] == kCommentLabel)
                len = HeadAndSubBlocks(d, pos, kCommentHead);
            else
                skipped = false;
            if (skipped) {
                // A cut-off extension ends the walk but still counts as success, so the frames
                // already stored stay usable.
                if (!len) return true;
                pos += *len;
            }
        }
        if (pos >= d.size()) return true;

        GifFrameBlock f;
        f.begin = pos;
        if (pos + 1 < d.size() && d[pos] == kGifExtension && d[pos + 1] == kControlLabel) {
            if (!Fixed(d, pos, kControlSize)) return true;
            f.delay = Le16(d, pos + 4);
            f.disposal = (d[pos + 3] >> 2) & 7;
            pos += kControlSize;
        }
        // Further blocks up to and including the image (or a plain text extension).
        bool done = false;
        // Each return inside this loop drops f, which joins the list only once its last block has
        // been measured whole.
        while (!done) {
            if (pos >= d.size()) return true;
            const uint8_t b = d[pos];
            std::optional<size_t> len;
            if (b == kGifImage) {
                // The ten descriptor bytes must be there before the packed byte at 9 and the
                // position and size fields are read.
                if (!Fixed(d, pos, kImageHead)) return true;
                const size_t table = ColourTableBytes(d[pos + 9]);
                if (table > d.size() - pos - kImageHead) return true;
                // The LZW minimum code size byte, then the data sub-blocks.
                len = HeadAndSubBlocks(d, pos, kImageHead + table + 1);
                if (!len) return true;
                f.has_image = true;
                f.image_offset = pos;
                f.left = Le16(d, pos + 1);
                f.top = Le16(d, pos + 3);
                f.width = Le16(d, pos + 5);
                f.height = Le16(d, pos + 7);
                done = true;
            } else if (b == kGifExtension && pos + 1 < d.size()) {
                switch (d[pos + 1]) {
                    case kApplicationLabel:
                        len = HeadAndSubBlocks(d, pos, kApplicationHead);
                        break;
                    case kCommentLabel:
                        len = HeadAndSubBlocks(d, pos, kCommentHead);
                        break;
                    case kControlLabel:
                        // A further control extension is only stepped over; delay and disposal
                        // stay those of the block that opened the frame.
                        len = Fixed(d, pos, kControlSize);
                        break;
                    case kPlainTextLabel:
                        len = HeadAndSubBlocks(d, pos, kPlainTextHead);
                        done = true;
                        break;
                    default:
                        return true;  // unknown extension
                }
                if (!len) return true;
            } else {
                return true;  // the trailer or an unknown block
            }
            pos += *len;
        }
        f.end = pos;
        out.frames.push_back(f);
    }
    return true;
}

std::vector<uint8_t> StandaloneGifFrame(std::span<const uint8_t> data, const GifLayout& layout,
                                        const GifFrameBlock& frame) {
    std::vector<uint8_t> out;
    const size_t head = kGifHeaderSize + layout.table_size;
    if (!frame.has_image || head > data.size() || frame.begin < head || frame.end > data.size() ||
        frame.begin >= frame.end || frame.image_offset < frame.begin ||
        frame.image_offset + kImageHead > frame.end)
        return out;
    out.reserve(head + (frame.end - frame.begin) + 1);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(head));
    out[6] = static_cast<uint8_t>(frame.width);
    out[7] = static_cast<uint8_t>(frame.width >> 8);
    out[8] = static_cast<uint8_t>(frame.height);
    out[9] = static_cast<uint8_t>(frame.height >> 8);
    // Taken before the frame is appended, while out holds just the head. With a head of 781 bytes,
    // a frame beginning at 800 and its image at 808, the descriptor lands at 781 + 8 = 789.
    const size_t image_at = out.size() + (frame.image_offset - frame.begin);
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(frame.begin),
               data.begin() + static_cast<ptrdiff_t>(frame.end));
    for (size_t i = 1; i <= 4; ++i) out[image_at + i] = 0;  // left and top
    out.push_back(kGifTrailer);
    return out;
}

int GifFramePeriodMs(int delay) {
    // Hundredths of a second times 10 ms, halved, is 5 * delay: a delay of 20 gives 100 ms shown
    // and 100 ms disposed. The -1 of a frame without a delay falls into the 50 ms case.
    return delay < 5 ? 50 : 5 * delay;
}

GifClock::GifClock(std::vector<GifFrameBlock> frames) : frames_(std::move(frames)) {}

GifClock::Step GifClock::Start() {
    Step s;
    s.kind = kDispose;
    s.frame = frame_;
    s.disposal = frames_.empty() ? 0 : frames_[frame_].disposal;
    // Phase 0 makes the next tick show this same frame, as frame_ is left where it was.
    phase_ = 0;
    interval_ = kGifStartDelayMs;
    s.interval_ms = interval_;
    return s;
}

GifClock::Step GifClock::Tick() {
    Step s;
    // Taken before frame_ moves on, so a dispose step names the frame being removed. Two frames
    // give show 0, dispose 0, show 1, dispose 1 with wrapped set, then show 0 again.
    s.frame = frame_;
    if (frames_.empty()) {
        s.interval_ms = interval_;
        return s;
    }
    const GifFrameBlock& f = frames_[frame_];
    s.disposal = f.disposal;
    if (phase_ == 0) {
        s.kind = kShow;
        interval_ = GifFramePeriodMs(f.delay);
        phase_ = 1;
    } else {
        // interval_ keeps the value set by the show tick, which makes both phases of a frame
        // equally long.
        s.kind = kDispose;
        frame_ += 1;
        if (frame_ >= static_cast<int>(frames_.size())) {
            frame_ = 0;
            s.wrapped = true;
        }
        phase_ = 0;
    }
    s.interval_ms = interval_;
    return s;
}
