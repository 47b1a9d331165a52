// Frame streams and the ways a TCP stream may cut them, shared by the framing tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/links/rawsocket.h"

using TestFrame = RawFrame;

// A body whose bytes depend on type and position, so a shifted or mixed-up frame shows.
inline TestFrame MakeFrame(uint16_t type, size_t size) {
    TestFrame f{type, std::vector<uint8_t>(size)};
    for (size_t i = 0; i < size; ++i) f.body[i] = static_cast<uint8_t>(type * 31 + i * 7 + i / 251);
    return f;
}

inline std::vector<TestFrame> ManyFrames(uint16_t first_type, size_t count, size_t size) {
    std::vector<TestFrame> frames;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(MakeFrame(uint16_t(first_type + i), size + i));
    return frames;
}

inline std::vector<uint8_t> EncodeFrames(const std::vector<TestFrame>& frames) {
    std::vector<uint8_t> out;
    for (const TestFrame& f : frames) {
        std::vector<uint8_t> frame = FrameBytes(f.type, f.body);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct FrameCase {
    std::string name;
    std::vector<TestFrame> frames;
    std::vector<size_t> chunks;  // sizes of the writes in order; the rest goes in a last write
    bool bytewise = false;       // one byte per write
};

// Keeps test names and failure messages readable.
inline void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

inline std::vector<std::vector<uint8_t>> SplitStream(const FrameCase& c) {
    std::vector<uint8_t> stream = EncodeFrames(c.frames);
    std::vector<std::vector<uint8_t>> parts;
    size_t pos = 0;
    if (c.bytewise) {
        for (uint8_t b : stream) parts.push_back({b});
        return parts;
    }
    for (size_t n : c.chunks) {
        n = std::min(n, stream.size() - pos);
        parts.emplace_back(stream.begin() + pos, stream.begin() + pos + n);
        pos += n;
    }
    if (pos < stream.size()) parts.emplace_back(stream.begin() + pos, stream.end());
    return parts;
}

inline std::vector<FrameCase> FrameCases() {
    return {
        {"TwoFramesInOneWrite", {MakeFrame(1, 10), MakeFrame(2, 20)}, {}},
        {"HeaderThenBodyInThreeWrites", {MakeFrame(3, 300)}, {8, 100, 100}},
        {"HeaderSplitFivePlusThree", {MakeFrame(4, 40), MakeFrame(5, 4)}, {5, 3}},
        {"ByteByByte", {MakeFrame(6, 12), MakeFrame(7, 0), MakeFrame(8, 5)}, {}, true},
        {"EmptyBody", {MakeFrame(9, 0), MakeFrame(10, 0), MakeFrame(11, 3)}, {}},
        {"FiveThousandByteBody", {MakeFrame(12, 5000), MakeFrame(13, 7)}, {}},
        {"BodyLargerThanStaging", {MakeFrame(18, 70000), MakeFrame(19, 2)}, {}},
        {"LargeBodyInPieces", {MakeFrame(14, 5000)}, {1464, 1000, 1, 2000}},
        {"FrameStraddlesStaging",
         {MakeFrame(15, 1400), MakeFrame(16, 100), MakeFrame(17, 9)},
         {1464, 60}},
        {"FramesRunPastTheStagingArea", ManyFrames(20, 12, 6000), {}},
    };
}
