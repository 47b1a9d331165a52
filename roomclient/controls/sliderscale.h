// The bitmap slider's arithmetic, without a window: value to thumb position and back, the
// drag, and the keys.
#pragma once

#include <cstdint>
#include <optional>

struct SliderScale {
    int32_t minimum = 0;
    int32_t maximum = 100;
    int32_t page = 20;
    int width = 0;  // the control's width in pixels
    int thumb_width = 0;
    int left_margin = 0;
    int right_margin = 0;

    // width - right margin - left margin - thumb width; zero or less when the pictures leave
    // the thumb no room to travel.
    int Track() const;
    // The thumb centre's x for a value: left margin + thumb width / 2 + the value's share of
    // the track (truncated). With no track or no range the thumb stays at the start.
    int ValueToPos(int32_t value) const;
    // The value at a thumb centre's x (truncated toward zero); the minimum without a track or
    // range.
    int32_t PosToValue(int x) const;
    // Against the maximum first, then the minimum (with the range upside down the minimum wins).
    int32_t Clamp(int64_t value) const;
    // Where the thumb centre may go: from left margin + thumb width / 2 to width - right
    // margin - thumb width / 2; when the bounds cross the upper one wins.
    int ClampCentre(int x) const;
    // The grab offset for a press at x while the value is `value`: 0 (the centre jumps to the
    // pointer) when the press is more than half the thumb width away, else the distance.
    int DragOffset(int x, int32_t value) const;
};

// Keys the slider handles.
enum class SliderKey { kPageUp, kPageDown, kEnd, kHome, kLeft, kUp, kRight, kDown };
// The position a key asks for (clamped).
int32_t SliderKeyPosition(const SliderScale& s, SliderKey key, int32_t position);
