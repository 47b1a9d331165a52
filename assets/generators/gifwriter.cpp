/*
 * Turns a Picture of palette indices into the bytes of a GIF, held in memory. Encode writes the
 * header and shared palette, then for each frame its timing, position and pixels. The pixels pass
 * through LzwEncode, whose BitWriter packs codes of varying width into bytes, and SubBlocks cuts
 * the result into pieces that carry their length. TableBits ties palette and pixels together: it
 * sets both the table's length and the code width, so each index must fit the table. No state is
 * kept between calls.
 */
#include "gifwriter.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace gifw {

namespace {

// Codes are at most 12 bits wide, which allows 4096 of them.
constexpr int kMaxCodes = 4096;

class BitWriter {
public:
    void Put(int code, int bits) {
        // The low bits go out first: Put(4, 3) and then Put(1, 3) hold 4 + (1 << 3) = 12. At most
        // 7 bits wait between calls, so a 12-bit code fits easily.
        acc_ |= static_cast<uint32_t>(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    std::vector<uint8_t> Finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
        acc_ = 0;
        count_ = 0;
        // Gives the bytes away, so a writer serves for one stream only.
        return std::move(out_);
    }

private:
    std::vector<uint8_t> out_;
    uint32_t acc_ = 0;
    int count_ = 0;
};

void Le16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Table(std::vector<uint8_t>& out, const std::vector<uint32_t>& palette, int bits) {
    const size_t n = size_t{1} << bits;
    for (size_t i = 0; i < n; ++i) {
        // The table's length must be a power of two, so the places after the last colour are
        // filled with black.
        const uint32_t c = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

void SubBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(at),
                   data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    // The zero length ends the data and is written even when there is none.
    out.push_back(0);
}

}  // namespace

Frame SolidFrame(int left, int top, int width, int height, uint8_t index, int delay, int disposal) {
    Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indices.assign(static_cast<size_t>(width) * static_cast<size_t>(height), index);
    f.delay = delay;
    f.disposal = disposal;
    return f;
}

// The smallest width from 1 to 8 that holds the colours: 5 give 3 and 90 give 7. More than 256
// still give 8.
int TableBits(size_t colours) {
    int bits = 1;
    while (bits < 8 && (size_t{1} << bits) < colours) ++bits;
    return bits;
}

// Indices must be below the clear code. With a minimum size of 2, clear is 4, end is 5 and new
// entries start at 6, so the indices 1, 1, 1 become the codes 4, 1, 6, 5.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& indices, int min_code_size) {
    const int clear = 1 << min_code_size;
    const int end = clear + 1;
    BitWriter bits;
    std::unordered_map<uint32_t, int> table;
    int next = end + 1;
    int size = min_code_size + 1;
    auto reset = [&] {
        table.clear();
        next = end + 1;
        size = min_code_size + 1;
    };
    bits.Put(clear, size);
    if (indices.empty()) {
        bits.Put(end, size);
        return bits.Finish();
    }
    int prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const uint8_t k = indices[i];
        // A run of indices is known by the code of all but its last index plus that index. A code
        // takes at most 12 bits, so the key is unique.
        const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | k;
        auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        bits.Put(prefix, size);
        table.emplace(key, next++);
        // The reader widens its codes one entry later than the writer adds them.
        if (next > (1 << size) && size < 12) ++size;
        if (next >= kMaxCodes) {
            // The table is full. The clear code must still go out at the old width, before reset
            // narrows it; the index k then starts the first run of the new table.
            bits.Put(clear, size);
            reset();
        }
        prefix = k;
    }
    bits.Put(prefix, size);
    bits.Put(end, size);
    return bits.Finish();
}

std::vector<uint8_t> Encode(const Picture& p) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(out, p.width);
    Le16(out, p.height);
    const int global_bits = p.palette.empty() ? 0 : TableBits(p.palette.size());
    uint8_t packed = 0;
    // The top bit says that a palette follows, and the low three bits hold its width less one: 256
    // colours give 0xF7.
    if (global_bits) packed = static_cast<uint8_t>(0x80 | ((global_bits - 1) << 4) | (global_bits - 1));
    out.push_back(packed);
    out.push_back(static_cast<uint8_t>(p.background));
    out.push_back(0);
    if (global_bits) Table(out, p.palette, global_bits);

    // A negative count leaves the repeat block out, and a single frame has nothing to repeat.
    if (p.loops >= 0 && p.frames.size() > 1) {
        const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        out.insert(out.end(), std::begin(app), std::end(app));
        out.push_back(3);
        out.push_back(1);
        Le16(out, p.loops);
        out.push_back(0);
    }

    for (const Frame& f : p.frames) {
        if (f.has_control) {
            out.push_back(0x21);
            out.push_back(0xF9);
            out.push_back(4);
            out.push_back(static_cast<uint8_t>(((f.disposal & 7) << 2) | (f.transparent >= 0 ? 1 : 0)));
            Le16(out, f.delay);
            // The flag bit above tells whether this index counts, so without transparency a plain
            // 0 fills the place.
            out.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        Le16(out, f.left);
        Le16(out, f.top);
        Le16(out, f.width);
        Le16(out, f.height);
        const int local_bits = f.local_palette.empty() ? 0 : TableBits(f.local_palette.size());
        out.push_back(local_bits ? static_cast<uint8_t>(0x80 | (local_bits - 1)) : 0);
        if (local_bits) Table(out, f.local_palette, local_bits);
        const int table_bits = local_bits ? local_bits : (global_bits ? global_bits : 1);
        // The format allows no code size below 2, even for a palette of two colours.
        const int min_code = table_bits < 2 ? 2 : table_bits;
        out.push_back(static_cast<uint8_t>(min_code));
        SubBlocks(out, LzwEncode(f.indices, min_code));
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace gifw
