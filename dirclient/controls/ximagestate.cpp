/*
 * Turns mouse and latch events into the face to show, or nothing when the picture should stay.
 * While inactive, events change no state; while latched, the mouse position is still tracked but
 * the down face stays.
 */
#include "dirclient/controls/ximagestate.h"

XImageFace XImageState::StateFace(bool down) const {
    if (down) return XImageFace::kDown;
    return mouse_in_ ? XImageFace::kEnter : XImageFace::kLeave;
}

std::optional<XImageFace> XImageState::SetDowned(bool down) {
    if (!active_) return std::nullopt;
    downed_ = down;
    return StateFace(down);
}

std::optional<XImageFace> XImageState::MouseEnter() {
    if (!active_) return std::nullopt;
    // Recorded before the latch test so that unlatching finds the current position: after latching
    // and a mouse leave, SetDowned(false) answers kLeave.
    mouse_in_ = true;
    if (downed_) return std::nullopt;
    return XImageFace::kEnter;
}

std::optional<XImageFace> XImageState::MouseLeave() {
    if (!active_) return std::nullopt;
    mouse_in_ = false;
    if (downed_) return std::nullopt;
    return XImageFace::kLeave;
}

std::optional<XImageFace> XImageState::ButtonDown() {
    if (!active_ || downed_) return std::nullopt;
    return XImageFace::kDown;
}

std::optional<XImageFace> XImageState::ButtonUp() {
    if (!active_ || downed_) return std::nullopt;
    return StateFace(false);
}

std::optional<std::pair<int, int>> TransparentCornerPixel(uint8_t corner, int w, int h) {
    if (w <= 0 || h <= 0) return std::nullopt;
    switch (corner) {
        case 0: return std::pair{0, 0};
        case 1: return std::pair{0, h - 1};
        case 2: return std::pair{w - 1, 0};
        case 3: return std::pair{w - 1, h - 1};
        default: return std::nullopt;
    }
}
