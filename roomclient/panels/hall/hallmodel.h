// The hall page without its widget: which pictures it shows in each language and where they
// go. Plain C++.
#pragma once

#include <array>
#include <cstdint>

enum HallPicture : int {
    kHallBack,         // stretched over the page
    kHallTopLeft,      // by language
    kHallTopRight,
    kHallCentre,
    kHallBottomRight,  // by language
    kHallPictureCount,
};

struct HallPoint {
    int32_t x = 0, y = 0;
    friend bool operator==(const HallPoint&, const HallPoint&) = default;
};

struct HallSize {
    int32_t width = 0, height = 0;
};

// The file names of the five pictures for a language index (0 Simplified Chinese,
// 1 Traditional Chinese, 2 English).
std::array<const char*, kHallPictureCount> HallPictureNames(int language);

// The top-left corners of the pictures in a page of width by height, each picture at its own
// size; the background's is (0, 0), as it fills the page.
std::array<HallPoint, kHallPictureCount> PlaceHallPictures(
    int32_t width, int32_t height, const std::array<HallSize, kHallPictureCount>& sizes);
