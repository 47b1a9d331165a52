/*
 * Builds the data for the video tests and measures what comes back. Pictures are rendered
 * top-down, turned bottom-up, run through one coder state in frame order, and copied out with the
 * key flag the coder reports; wrapping one as a message body is a separate step. The stream checks
 * read the start codes in the coded bytes and not that flag, so a test can hold one against the
 * other. No state is kept between calls.
 */
#include "support/videocases.h"

#include <cmath>
#include <cstring>

#include "roomclient/capture/patternsource.h"
#include "proto/codec.h"
#include "proto/locallink.h"

namespace videotest {

FrameFormat CameraFormat(int32_t width, int32_t height) {
    FrameFormat f;
    f.width = width;
    f.height = height;
    f.planes = 1;
    f.bits = 24;
    f.image_size = uint32_t(FrameImageSize(width, height, 24));
    return f;
}

std::vector<uint8_t> PatternFrame(uint32_t n, int32_t width, int32_t height) {
    const FrameFormat f = CameraFormat(width, height);
    // The row length with its padding, 230400 / 240 = 960 for the camera's size. The height must
    // not be zero.
    const size_t stride = f.image_size / size_t(height);
    std::vector<uint8_t> top_down(f.image_size), bottom_up(f.image_size);
    RenderPattern(n, width, height, top_down.data(), stride);
    // Row 0 goes to row height - 1, because a positive height in the format means the bottom row
    // comes first in memory.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(bottom_up.data() + size_t(height - 1 - y) * stride,
                    top_down.data() + size_t(y) * stride, stride);
    return bottom_up;
}

double Psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal inputs would divide by zero, so 99 stands for them. A difference of 1 in every byte
    // gives about 48.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<CodedFrame> CodedPattern(uint32_t count, int32_t width, int32_t height,
                                     uint32_t forced_key) {
    std::vector<CodedFrame> frames;
    FrameCodecState state;
    FrameFormat in = CameraFormat(width, height), out;
    // A coder that will not start gives an empty result, and an error further on gives a shorter
    // one, so callers must check the count.
    if (compress_get_format(state, in, &out) != 0 || compress_begin(state, in, out) != 0)
        return frames;
    std::vector<uint8_t> buffer(compress_get_size(state, in));
    for (uint32_t n = 0; n < count; ++n) {
        const auto pixels = PatternFrame(n, width, height);
        FrameCodecRequest request;
        request.flags = n == forced_key ? kFrameKeyFlag : 0;
        request.output_format = &out;
        request.output = buffer;
        request.input_format = &in;
        request.input = pixels;
        if (compress(state, request) != 0) break;
        // The next round overwrites the buffer, so the used bytes are copied out.
        frames.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + out.image_size),
                          (request.flags & kFrameKeyFlag) != 0});
    }
    compress_end(state);
    return frames;
}

std::vector<uint8_t> FrameBody(std::span<const uint8_t> coded, bool key, uint32_t raw_size) {
    proto::VideoFrame frame;
    frame.raw_size = raw_size;
    frame.flags = key ? proto::kVideoKeyFrame : 0;
    frame.data = coded;
    return proto::ToBytes(frame);
}

long PictureStart(std::span<const uint8_t> coded) {
    // Adding to i avoids size() - 4, which would wrap for inputs under four bytes.
    for (size_t i = 0; i + 4 <= coded.size(); ++i) {
        if (coded[i] == 0 && coded[i + 1] == 0 && coded[i + 2] == 1 && coded[i + 3] == 0xB6)
            return long(i);
    }
    return -1;
}

int PictureCount(std::span<const uint8_t> coded) {
    int count = 0;
    for (size_t i = 0; i + 4 <= coded.size(); ++i) {
        if (coded[i] == 0 && coded[i + 1] == 0 && coded[i + 2] == 1 && coded[i + 3] == 0xB6)
            ++count;
    }
    return count;
}

bool IntraPicture(std::span<const uint8_t> coded) {
    const long at = PictureStart(coded);
    // vop_coding_type: the two bits after the start code, 00 for intra.
    return at >= 0 && size_t(at) + 4 < coded.size() && (coded[size_t(at) + 4] >> 6) == 0;
}

}  // namespace videotest
