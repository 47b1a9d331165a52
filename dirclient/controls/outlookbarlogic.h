// The accordion side bar's arithmetic and title-strip states, apart from any window.
#pragma once

#include <vector>

// Where one page of the bar lies: its top and height in the bar; every page spans the width.
struct OutLookPageSlot {
    int top = 0;
    int height = 0;
    bool operator==(const OutLookPageSlot&) const = default;
};

// The pages before the open one stack as title strips from the top, the pages after it stack
// from the bottom in list order, and the open page fills the space between (at least its title
// and 20 pixels). Without an open page (active < 0) every page is a title strip from the top.
std::vector<OutLookPageSlot> ArrangeOutLookPages(int page_count, int active, int bar_height,
                                                 int title_height);

// The title bitmap: three 19-pixel segments side by side, normal, pressed, hot.
inline constexpr int kTitleSegmentWidth = 19;
inline constexpr int kTitleBitmapWidth = 3 * kTitleSegmentWidth;
inline constexpr int kTitleBitmapHeight = 20;
// A title strip draws the segment's columns 0-3 as its left end, stretches columns 4-5 over its
// middle and draws columns 15-18 as its right end, each end inset 4 pixels from the strip's edge.
inline constexpr int kTitleEndWidth = 4;
inline constexpr int kTitleEndInset = 4;
inline constexpr int kTitleMiddleColumn = 4;
inline constexpr int kTitleMiddleColumns = 2;
inline constexpr int kTitleRightColumn = 15;

class OutLookTitleState {
public:
    bool Hot() const { return hot_; }
    bool Pressed() const { return pressed_; }

    void MouseEnter() { hot_ = true; }
    void MouseLeave() { hot_ = false; }
    // Only the left button presses the strip; any other button clears the pressed state.
    void ButtonDown(bool left) { pressed_ = left; }
    // True when the release opens the strip's page: the mouse is still over the strip.
    bool ButtonUp() {
        pressed_ = false;
        return hot_;
    }

    // Start column of the state's segment in the title bitmap.
    int SegmentStart() const {
        if (!hot_) return 0;
        return pressed_ ? kTitleSegmentWidth : 2 * kTitleSegmentWidth;
    }

private:
    bool hot_ = false;
    bool pressed_ = false;
};
