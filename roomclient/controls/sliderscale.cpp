/*
 * Converts between a slider's values and pixel positions along a horizontal track. Both directions
 * use the same start point, half a thumb in from the left margin, and the same track length, so
 * they must be changed together. Neither conversion limits its result to the slider's range; Clamp
 * and ClampCentre do that separately.
 */
#include "roomclient/controls/sliderscale.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Converting a double outside the int range is undefined, so the limits are tested first. The
// negated comparison also sends NaN to the maximum.
int32_t Saturate(double v) {
    if (!(v < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    if (v < static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

int SliderScale::Track() const {
    return width - right_margin - left_margin - thumb_width;
}

// With width 220, thumb 20, no margins and range 0 to 100, the track is 200 and value 25 lands at
// 10 + 50 = 60.
int SliderScale::ValueToPos(int32_t value) const {
    const int start = left_margin + thumb_width / 2;
    const int track = Track();
    // The difference of two 32-bit limits can need 33 bits, hence the wider type.
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    // Without a track or a range the share is undefined: the thumb keeps to the start.
    if (track <= 0 || range == 0) return start;
    const double share = static_cast<double>(static_cast<int64_t>(value) - minimum) / range * track;
    return Saturate(start + std::trunc(share));
}

int32_t SliderScale::PosToValue(int x) const {
    const int track = Track();
    const int64_t range = static_cast<int64_t>(maximum) - minimum;
    if (track <= 0 || range == 0) return minimum;
    // With the same numbers x = 60 gives 50 / 200 * 100 = 25, and x = 0 gives -5, below the
    // minimum.
    const double v = static_cast<double>(x - left_margin - thumb_width / 2) / track * range + minimum;
    return Saturate(std::trunc(v));
}

int32_t SliderScale::Clamp(int64_t value) const {
    if (value > maximum) value = maximum;
    if (value < minimum) value = minimum;
    return static_cast<int32_t>(value);
}

int SliderScale::ClampCentre(int x) const {
    const int low = left_margin + thumb_width / 2;
    const int high = width - right_margin - thumb_width / 2;
    if (x < low) x = low;
    if (x > high) x = high;
    return x;
}

int SliderScale::DragOffset(int x, int32_t value) const {
    const int c = ValueToPos(value);
    // With the centre at 60 and a thumb of 20, a press at 65 gives 5 and one at 75 gives 0.
    return std::abs(x - c) > thumb_width / 2 ? 0 : x - c;
}

int32_t SliderKeyPosition(const SliderScale& s, SliderKey key, int32_t position) {
    // 64 bits keep a step beyond either int limit from wrapping before the clamp.
    int64_t p = position;
    switch (key) {
        case SliderKey::kPageUp:
            p -= s.page;
            break;
        case SliderKey::kPageDown:
            p += s.page;
            break;
        case SliderKey::kEnd:
            p = s.maximum;
            break;
        case SliderKey::kHome:
            p = s.minimum;
            break;
        case SliderKey::kLeft:
        case SliderKey::kUp:
            p -= 1;
            break;
        case SliderKey::kRight:
        case SliderKey::kDown:
            p += 1;
            break;
    }
    return s.Clamp(p);
}
