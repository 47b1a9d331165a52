// The mouse and latch states of the image button, apart from any window.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

// Which of the button's three pictures to show.
enum class XImageFace { kLeave, kEnter, kDown };

class XImageState {
public:
    bool Active() const { return active_; }
    bool Downed() const { return downed_; }
    bool MouseIn() const { return mouse_in_; }

    // Only stores the value: switching on shows nothing until the next state change.
    void SetActive(bool active) { active_ = active; }

    // Each event answers the picture to show now, or nothing when the shown picture stays.
    // Latching is refused (and not remembered) while the button is inactive.
    std::optional<XImageFace> SetDowned(bool down);
    std::optional<XImageFace> MouseEnter();
    std::optional<XImageFace> MouseLeave();
    std::optional<XImageFace> ButtonDown();
    std::optional<XImageFace> ButtonUp();

    // The picture for a latched (down) or free button at the current mouse position.
    XImageFace StateFace(bool down) const;

private:
    bool active_ = false;
    bool downed_ = false;
    bool mouse_in_ = false;
};

// The pixel whose colour becomes transparent for corner 0 (top left), 1 (bottom left),
// 2 (top right) or 3 (bottom right) of a w x h picture; nothing for any other corner and for an
// empty picture, which then has no pixel to read.
std::optional<std::pair<int, int>> TransparentCornerPixel(uint8_t corner, int w, int h);
