// The hall page's plain half: its pictures per language and where they go.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "roomclient/panels/hall/hallmodel.h"

namespace {

using Points = std::array<HallPoint, kHallPictureCount>;
using Sizes = std::array<HallSize, kHallPictureCount>;

TEST(HallPlacement, PicturesGoWhereTheirCornersSay) {
    struct Row {
        const char* name;
        int32_t width, height;
        Sizes sizes;
        Points want;
    };
    // The wanted corners depend on the page size: the third picture ends a tenth of the page width
    // short of the right edge, the fourth is centred, and the fifth keeps 10 pixels from the right
    // and bottom edges. In the first row that gives 652 - 100 - 65 = 487, (475 - 210) / 2 = 132
    // and 652 - 300 - 10 = 342.
    const Row rows[] = {
        {"652 x 475 with a right picture 100 wide",
         652,
         475,
         {{{8, 475}, {340, 56}, {100, 80}, {360, 210}, {300, 24}}},
         {{{0, 0}, {10, 8}, {487, 18}, {146, 132}, {342, 441}}}},
        {"odd sizes truncate",
         701,
         333,
         {{{1, 1}, {1, 1}, {141, 99}, {361, 211}, {33, 17}}},
         {{{0, 0}, {10, 8}, {490, 18}, {170, 61}, {658, 306}}}},
        {"a page smaller than the centre picture puts it above and left of the page",
         300,
         200,
         {{{8, 8}, {340, 56}, {140, 100}, {360, 210}, {300, 24}}},
         {{{0, 0}, {10, 8}, {130, 18}, {-30, -5}, {-10, 166}}}},
        {"missing pictures count as 0 by 0",
         652,
         475,
         {},
         {{{0, 0}, {10, 8}, {587, 18}, {326, 237}, {642, 465}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlaceHallPictures(row.width, row.height, row.sizes), row.want);
    }
}

TEST(HallPlacement, CornerPicturesFollowTheLanguage) {
    using Names = std::array<std::string, kHallPictureCount>;
    // Copies the entries into std::string so that the comparison goes by text and a failure prints
    // readable names.
    auto names = [](int language) {
        auto n = HallPictureNames(language);
        return Names{n[0], n[1], n[2], n[3], n[4]};
    };
    EXPECT_EQ(names(0), (Names{"hall_back.bmp", "hall_lt.bmp", "hall_rt.bmp", "hall_center.bmp",
                               "hall_rb.bmp"}));
    // Only the left top and right bottom pictures change with the language: no suffix for 0, _tt
    // for 1 and _en for 2.
    EXPECT_EQ(names(1), (Names{"hall_back.bmp", "hall_lt_tt.bmp", "hall_rt.bmp",
                               "hall_center.bmp", "hall_rb_tt.bmp"}));
    EXPECT_EQ(names(2), (Names{"hall_back.bmp", "hall_lt_en.bmp", "hall_rt.bmp",
                               "hall_center.bmp", "hall_rb_en.bmp"}));
}

}  // namespace
