// Colours written as text in the settings and skin layout files, and colour references.
#pragma once

#include <cstdint>
#include <string_view>

// A colour reference: red in the low byte, green in the next, blue in the third, top byte 0.
using ColorRef = uint32_t;
// Stands for no colour where a key colour is optional.
inline constexpr ColorRef kNoColor = 0xFFFFFFFFu;

constexpr ColorRef MakeColorRef(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr uint32_t ColorRed(ColorRef c) {
    return c & 0xFF;
}
constexpr uint32_t ColorGreen(ColorRef c) {
    return (c >> 8) & 0xFF;
}
constexpr uint32_t ColorBlue(ColorRef c) {
    return (c >> 16) & 0xFF;
}

// "RRGGBB" (exactly six characters, read as "%02x%02x%02x") or, when the text holds a comma,
// decimal "R,G,B" (each read as atoi reads it, low 8 bits; a missing blue is 0). Anything else
// is black.
ColorRef ParseColor(std::string_view text);
// Only the six-character hexadecimal form; any other text is black.
ColorRef ParseHexColor(std::string_view text);
