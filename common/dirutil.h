// Small helpers of the directory client that need no window: text checks of the registration
// window, the asterisk stand-in for a password of known length, and the arithmetic behind
// placing a window at the right edge and finding the column under a point of a list view.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// `count` copies of `c`; empty for a count of 0 or less.
std::string RepeatChar(char c, int count);

// Digits, blanks, '#', '-' and '.' only; the empty text passes.
bool IsPhoneText(std::string_view text);

// At least one character before the first '@', and the first '.' of the whole text at least
// two places after it (so no '.' before the '@').
bool IsEmailText(std::string_view text);

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// Where a window of the given outer size goes: its right edge 10 pixels left of the screen's
// right edge, its top a quarter of the free height down (cut toward zero).
ScreenPoint DockRightPosition(int screen_width, int screen_height, int window_width,
                              int window_height);

// The index of the column under horizontal position x, given the columns' widths left to right
// and the view's horizontal scroll position; the column count when x lies right of them all.
int ListColumnAt(std::span<const int> widths, int scroll_x, int x);
