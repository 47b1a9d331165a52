/*
 * Checks a 24-bit frame and copies it into a Picture with top-down rows, turning it over when a
 * positive height marks it as bottom-up.
 */
#include "roomclient/capture/picture.h"

#include <cstring>

bool CopyToPicture(const uint8_t* pixels, size_t size, const FrameFormat& format, Picture& out) {
    if (!pixels || format.bits != 24 || format.compression != 0 || format.width <= 0 ||
        format.height == 0 || format.width > kFrameMaxWidth || format.height > kFrameMaxHeight ||
        format.height < -kFrameMaxHeight)
        return false;
    const uint64_t image = FrameImageSize(format.width, format.height, 24);
    if (image == 0 || size < image) return false;
    // Negating is free of overflow because the height was bounded from below first.
    const int32_t rows = format.height < 0 ? -format.height : format.height;
    const size_t stride = size_t(image / uint64_t(rows));
    out.width = format.width;
    out.height = rows;
    out.stride = stride;
    out.bgr.resize(size_t(image));
    if (format.height < 0) {
        std::memcpy(out.bgr.data(), pixels, size_t(image));
    } else {
        // The last stored row is the top one: of three rows, y = 0 reads row 2.
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(out.bgr.data() + size_t(y) * stride, pixels + size_t(rows - 1 - y) * stride,
                        stride);
    }
    return true;
}
