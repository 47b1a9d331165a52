/*
 * Stateless helpers that work only on their arguments, so they can be called in any order.
 */
#include "common/dirutil.h"

std::string RepeatChar(char c, int count) {
    return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

bool IsPhoneText(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || c == ' ' || c == '#' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool IsEmailText(std::string_view text) {
    // Positions counted from 1, 0 when absent.
    size_t at = text.find('@');
    size_t dot = text.find('.');
    long a = at == std::string_view::npos ? 0 : long(at) + 1;
    long d = dot == std::string_view::npos ? 0 : long(dot) + 1;
    return a >= 2 && d - a >= 2;
}

ScreenPoint DockRightPosition(int screen_width, int screen_height, int window_width,
                              int window_height) {
    ScreenPoint p;
    p.x = screen_width - window_width - 10;
    p.y = (screen_height - window_height) / 4;
    return p;
}

int ListColumnAt(std::span<const int> widths, int scroll_x, int x) {
    long edge = -long(scroll_x);
    int i = 0;
    for (int width : widths) {
        // Widths 100 and 50 scrolled by 20 put the first edge at 80: x = 80 is column 0, x = 81
        // column 1.
        if (long(x) <= edge + width) return i;
        edge += width;
        ++i;
    }
    return i;
}
