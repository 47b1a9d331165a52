/*
 * Picks the hall's picture names from fixed tables and works out their corners from the page and
 * picture sizes alone, keeping no state. Both results are indexed by HallPicture, so their entries
 * must stay in the order of that enum.
 */
#include "roomclient/panels/hall/hallmodel.h"

namespace {

constexpr int kLanguageCount = 3;
constexpr const char* kTopLeft[kLanguageCount] = {"hall_lt.bmp", "hall_lt_tt.bmp",
                                                  "hall_lt_en.bmp"};
constexpr const char* kBottomRight[kLanguageCount] = {"hall_rb.bmp", "hall_rb_tt.bmp",
                                                      "hall_rb_en.bmp"};
// Margins of the corner pictures.
constexpr int32_t kTopLeftX = 10;
constexpr int32_t kTopLeftY = 8;
constexpr int32_t kTopRightY = 18;
constexpr int32_t kBottomRightMargin = 10;

}  // namespace

std::array<const char*, kHallPictureCount> HallPictureNames(int language) {
    // An index outside 0 to 2 falls back to the first language, which keeps the table reads in
    // bounds.
    if (language < 0 || language >= kLanguageCount) language = 0;
    return {"hall_back.bmp", kTopLeft[language], "hall_rt.bmp", "hall_center.bmp",
            kBottomRight[language]};
}

std::array<HallPoint, kHallPictureCount> PlaceHallPictures(
    int32_t width, int32_t height, const std::array<HallSize, kHallPictureCount>& sizes) {
    const HallSize& rt = sizes[kHallTopRight];
    const HallSize& centre = sizes[kHallCentre];
    const HallSize& rb = sizes[kHallBottomRight];
    // In a page 1000 wide, a top right picture 200 wide starts at 1000 - 100 - 200 = 700. Nothing
    // is clamped, so a page much smaller than a picture gives negative coordinates.
    return {{
        {0, 0},
        {kTopLeftX, kTopLeftY},
        // A tenth of the width in from the right edge.
        {width - width / 10 - rt.width, kTopRightY},
        {(width - centre.width) / 2, (height - centre.height) / 2},
        {width - rb.width - kBottomRightMargin, height - rb.height - kBottomRightMargin},
    }};
}
