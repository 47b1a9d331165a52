// Where the camera's frames come from: a V4L2 device or the test pattern. A source is opened,
// started and read on the capture thread; Wake may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class FrameSource {
public:
    // One frame as the source delivers it: 24-bit blue-green-red rows, top-down, stride bytes
    // apart. Valid until the next call of Next or Close.
    struct Frame {
        const uint8_t* data = nullptr;
        size_t length = 0;  // bytes that arrived
        size_t stride = 0;  // bytes from one row to the next
    };
    enum class Result { kFrame, kNothing, kWoken, kFailed };

    virtual ~FrameSource() = default;

    // Opens the device and asks for width x height in 24-bit BGR at fps frames a second.
    // False when the device cannot be had. Otherwise *width and *height are the size it
    // delivers, and *stride the bytes per row.
    virtual bool Open(int32_t want_width, int32_t want_height, int32_t fps, int32_t* width,
                      int32_t* height, size_t* stride) = 0;
    virtual bool Start() = 0;
    // Waits for the next frame: kFrame with *frame filled, kNothing (ask again), kWoken after
    // Wake, kFailed when the device is gone.
    virtual Result Next(Frame* frame) = 0;
    // Makes a Next that waits, or the next one, return kWoken.
    virtual void Wake() = 0;
    // Stops and releases the device; the source may be opened again.
    virtual void Close() = 0;
};
